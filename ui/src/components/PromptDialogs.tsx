// The four question dialogs of a running session. Every text that comes from the server or the
// core (prompt texts, fingerprints) is rendered as text.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import type { SessionPrompt } from '../logic/types';
import { Modal } from './Modal';
import { canSubmitRdpCredentials, hostKeyView, offersRemember } from '../logic/prompts';

function PromptModal({ title, danger, children }: { title: string; danger?: boolean; children: ReactNode }) {
  return (
    <Modal className={danger ? 'danger' : undefined} label={title}>
      <h2>{title}</h2>
      {children}
    </Modal>
  );
}

export function HostKeyDialog({ prompt, accept, close }: { prompt: SessionPrompt; changed: boolean; accept: () => void; close: () => void }) {
  const view = hostKeyView(prompt);
  return (
    <PromptModal title={view.heading} danger={!view.canTrust}>
      <p>{view.paragraph}</p>
      <div className="fingerprint">
        {view.keys.map((key) => (
          <div key={key.label}>
            <span>{key.label}</span>
            <code>{key.fingerprint}</code>
          </div>
        ))}
      </div>
      <div className="modal-actions">
        <button type="button" className="secondary" onClick={close}>
          关闭并断开
        </button>
        {view.canTrust ? (
          <button type="button" className="primary" onClick={accept}>
            信任并保存到 known_hosts
          </button>
        ) : null}
      </div>
    </PromptModal>
  );
}

export function AuthPromptDialog({
  prompt,
  submit,
  close,
}: {
  prompt: SessionPrompt;
  submit: (secret: string, remember: boolean) => void;
  close: () => void;
}) {
  const secretRef = useRef<HTMLInputElement>(null);
  const rememberRef = useRef<HTMLInputElement>(null);
  const [plain, setPlain] = useState(false);
  // A one-time keyboard-interactive answer is never offered for the keyring.
  const remember = offersRemember(prompt.kind);
  useEffect(() => secretRef.current?.focus(), [prompt.prompt_id]);
  const send = () => submit(secretRef.current?.value ?? '', remember && rememberRef.current?.checked === true);
  return (
    <PromptModal title="需要认证">
      <p>{prompt.text}</p>
      <div className="secret-field">
        <input
          key={prompt.prompt_id}
          ref={secretRef}
          aria-label="认证口令"
          type={plain ? 'text' : 'password'}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              send();
            }
          }}
        />
        <button type="button" aria-label="显示或隐藏口令" onClick={() => setPlain((p) => !p)}>
          ◉
        </button>
      </div>
      {remember ? (
        <label className="check-row">
          <input key={prompt.prompt_id} ref={rememberRef} type="checkbox" />
          {' 保存到系统钥匙串'}
        </label>
      ) : null}
      <div className="modal-actions">
        <button type="button" className="secondary" onClick={close}>
          关闭并断开
        </button>
        <button type="button" className="primary" onClick={send}>
          提交
        </button>
      </div>
    </PromptModal>
  );
}

export function RdpCertificateDialog({
  fingerprint,
  changedFrom,
  onAccept,
  onClose,
}: {
  fingerprint: string;
  changedFrom: string | null;
  onAccept: () => void;
  onClose: () => void;
}) {
  const changed = changedFrom !== null && changedFrom !== '';
  return (
    <PromptModal title={changed ? 'RDP 证书已变化' : '确认 RDP 服务器证书'}>
      <p>{changed ? '检测到服务器叶证书指纹变化，出于安全原因连接已阻断。' : '首次连接需要确认服务器 TLS 叶证书指纹。'}</p>
      <div className="fingerprint">
        <code>{fingerprint}</code>
      </div>
      {changed ? (
        <>
          <p>原指纹</p>
          <div className="fingerprint">
            <code>{changedFrom}</code>
          </div>
        </>
      ) : null}
      <div className="modal-actions">
        <button type="button" className="secondary" onClick={onClose}>
          断开
        </button>
        {changed ? null : (
          <button type="button" className="primary" onClick={onAccept}>
            信任并继续
          </button>
        )}
      </div>
    </PromptModal>
  );
}

export function RdpCredentialsDialog({
  saveToKeyring,
  onSubmit,
  onClose,
}: {
  saveToKeyring: boolean;
  onSubmit: (secret: string, remember: boolean) => void;
  onClose: () => void;
}) {
  const [password, setPassword] = useState('');
  const [remember, setRemember] = useState(saveToKeyring);
  const ready = canSubmitRdpCredentials(password);
  return (
    <PromptModal title="RDP 凭据">
      <p>请输入 Windows 账户密码。密码只会在认证成功后按选择写入系统钥匙串。</p>
      <label>
        密码
        <input
          type="password"
          autoFocus
          value={password}
          onChange={(e) => setPassword(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && ready) {
              e.preventDefault();
              onSubmit(password, remember);
            }
          }}
        />
      </label>
      <label className="check-row">
        <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.target.checked)} />
        {' 保存到系统钥匙串'}
      </label>
      <div className="modal-actions">
        <button type="button" className="secondary" onClick={onClose}>
          断开
        </button>
        <button type="button" className="primary" disabled={!ready} onClick={() => onSubmit(password, remember)}>
          继续
        </button>
      </div>
    </PromptModal>
  );
}
