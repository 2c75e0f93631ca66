// Shapes of the data that crosses the bridge. Field names are the core's JSON names (snake case);
// they must not be renamed, because profiles travel back to the core exactly as they came.

export type HostProtocol = 'ssh' | 'rdp';

export type AuthConfig =
  | { kind: 'auto' }
  | { kind: 'agent' }
  | { kind: 'password'; save_to_keyring: boolean }
  | { kind: 'private_key'; path: string; save_passphrase: boolean };

export type AuthKind = AuthConfig['kind'];

export type RdpSecurityPolicy = 'nla_tls' | 'tls_only';

export interface RdpConfig {
  domain: string | null;
  width: number | null;
  height: number | null;
  adaptive_resolution: boolean;
  scale_percent: number;
  clipboard_enabled: boolean;
  security: RdpSecurityPolicy;
}

export interface HostProfile {
  schema_version: number;
  id: string;
  name: string;
  host: string;
  port: number;
  username: string;
  group: string;
  notes: string;
  auth: AuthConfig;
  keepalive_secs: number;
  // Older hosts.json files have no protocol; such a host is an SSH host.
  protocol?: HostProtocol;
  rdp: RdpConfig | null;
}

export interface ImportPreview {
  profiles: HostProfile[];
  skipped: string[];
}

export type PromptKind = 'host_key' | 'password' | 'passphrase' | 'keyboard_interactive';

export interface SessionPrompt {
  prompt_id: string;
  kind: PromptKind;
  text: string;
  host: string | null;
  port: number | null;
  key_type: string | null;
  fingerprint_sha256: string | null;
  line_number: number | null;
  old_algorithm: string | null;
  new_algorithm: string | null;
  old_fingerprint_sha256: string | null;
  new_fingerprint_sha256: string | null;
}

export type SessionState = 'connecting' | 'authenticating' | 'connected' | 'disconnected';

export type RdpInputEvent =
  | { kind: 'key'; code: string; pressed: boolean }
  | { kind: 'unicode'; text: string }
  | { kind: 'mouse_move'; x: number; y: number }
  | { kind: 'mouse_button'; button: number; pressed: boolean }
  | { kind: 'wheel'; vertical: boolean; units: number }
  | { kind: 'release_all' };

// Every event payload names the tab and the session it belongs to.
export interface EventOrigin {
  tab_id: string;
  session_id: string;
}

export type SessionEventPayload =
  | (EventOrigin & { type: 'state'; state: SessionState; reason: string | null })
  | (EventOrigin & { type: 'prompt'; prompt: SessionPrompt })
  | (EventOrigin & { type: 'error'; message: string });

export type RdpEventPayload =
  | (EventOrigin & { type: 'state'; state: SessionState; reason: string | null })
  | (EventOrigin & { type: 'certificate'; fingerprint_sha256: string; changed_from: string | null })
  | (EventOrigin & { type: 'auth'; save_to_keyring: boolean })
  | (EventOrigin & { type: 'clipboard' })
  | (EventOrigin & { type: 'error'; message: string });
