import { useReducer } from 'react';
import type { HostProfile, HostProtocol, RdpSecurityPolicy } from '../logic/types';
import { Modal } from './Modal';
import { canSave, editorReducer, openEditor, protocolOf, secretToSave, visibleControls } from '../logic/hostEditor';

interface Props {
  initial?: HostProfile;
  onSave: (profile: HostProfile, secret: string | undefined) => void;
  onClose: () => void;
}

export function HostEditorDialog({ initial, onSave, onClose }: Props) {
  // Taken once: later changes of `initial` do not reach an open draft.
  const [state, dispatch] = useReducer(editorReducer, initial, (profile) => openEditor(profile));
  const { draft, texts, secret } = state;
  const shown = visibleControls(draft);
  const rdp = draft.rdp;
  const auth = draft.auth;

  return (
    <Modal className="host-modal" label={state.editing ? '编辑主机' : '新建主机'}>
      <h2>{state.editing ? '编辑主机' : '新建主机'}</h2>
      <label>
        协议
        <select
          aria-label="协议"
          value={protocolOf(draft)}
          onChange={(e) => dispatch({ type: 'protocol', protocol: e.target.value as HostProtocol })}
        >
          <option value="ssh">SSH</option>
          <option value="rdp">Windows RDP</option>
        </select>
      </label>
      <label>
        名称
        <input aria-label="名称" value={draft.name} onChange={(e) => dispatch({ type: 'text', field: 'name', text: e.target.value })} />
      </label>
      <label>
        主机地址
        <input aria-label="主机地址" value={draft.host} onChange={(e) => dispatch({ type: 'text', field: 'host', text: e.target.value })} />
      </label>
      <label>
        端口
        <input aria-label="端口" type="number" value={texts.port} onChange={(e) => dispatch({ type: 'port', text: e.target.value })} />
      </label>
      <label>
        用户名
        <input aria-label="用户名" value={draft.username} onChange={(e) => dispatch({ type: 'username', text: e.target.value })} />
      </label>
      <label>
        分组
        <input aria-label="分组" value={draft.group} onChange={(e) => dispatch({ type: 'text', field: 'group', text: e.target.value })} />
      </label>
      <label>
        Keepalive 秒数
        <input
          aria-label="Keepalive 秒数"
          type="number"
          value={texts.keepalive}
          onChange={(e) => dispatch({ type: 'keepalive', text: e.target.value })}
        />
      </label>
      <label>
        备注
        <textarea aria-label="备注" value={draft.notes} onChange={(e) => dispatch({ type: 'text', field: 'notes', text: e.target.value })} />
      </label>
      {shown.authChoice ? (
        <label>
          认证方式
          <select aria-label="认证方式" value={auth.kind} onChange={(e) => dispatch({ type: 'auth-kind', kind: e.target.value })}>
            <option value="auto">自动（Agent + 默认私钥）</option>
            <option value="private_key">私钥文件</option>
            <option value="password">密码</option>
            <option value="agent">仅 SSH Agent</option>
          </select>
        </label>
      ) : null}
      {shown.rdpBox ? (
        <fieldset>
          <legend>RDP 设置</legend>
          <label>
            域（可选）
            <input
              aria-label="RDP 域"
              value={rdp?.domain ?? ''}
              onChange={(e) => dispatch({ type: 'rdp', edit: { field: 'domain', text: e.target.value } })}
            />
          </label>
          <div className="inline-fields">
            <label>
              宽度
              <input
                aria-label="宽度"
                type="number"
                min={200}
                max={8192}
                step={2}
                value={texts.width}
                onChange={(e) => dispatch({ type: 'rdp', edit: { field: 'width', text: e.target.value } })}
              />
            </label>
            <label>
              高度
              <input
                aria-label="高度"
                type="number"
                min={200}
                max={8192}
                value={texts.height}
                onChange={(e) => dispatch({ type: 'rdp', edit: { field: 'height', text: e.target.value } })}
              />
            </label>
          </div>
          <label>
            安全策略
            <select
              aria-label="安全策略"
              value={rdp?.security ?? 'nla_tls'}
              onChange={(e) => dispatch({ type: 'rdp', edit: { field: 'security', value: e.target.value as RdpSecurityPolicy } })}
            >
              <option value="nla_tls">NLA + TLS</option>
              <option value="tls_only">仅 TLS</option>
            </select>
          </label>
          <label className="check-row">
            <input
              type="checkbox"
              checked={rdp?.adaptive_resolution ?? true}
              onChange={(e) => dispatch({ type: 'rdp', edit: { field: 'adaptive_resolution', checked: e.target.checked } })}
            />
            {' 自适应分辨率'}
          </label>
          <label className="check-row">
            <input
              type="checkbox"
              checked={rdp?.clipboard_enabled ?? true}
              onChange={(e) => dispatch({ type: 'rdp', edit: { field: 'clipboard_enabled', checked: e.target.checked } })}
            />
            {' 双向剪贴板同步'}
          </label>
        </fieldset>
      ) : null}
      {auth.kind === 'password' ? (
        <>
          <label>
            密码
            <input aria-label="密码" type="password" value={secret} onChange={(e) => dispatch({ type: 'secret', text: e.target.value })} />
          </label>
          <label className="check-row">
            <input
              type="checkbox"
              checked={auth.save_to_keyring}
              onChange={(e) => dispatch({ type: 'save-to-keyring', checked: e.target.checked })}
            />
            {' 保存到系统钥匙串'}
          </label>
        </>
      ) : null}
      {auth.kind === 'private_key' ? (
        <>
          <label>
            私钥口令
            <input aria-label="私钥口令" type="password" value={secret} onChange={(e) => dispatch({ type: 'secret', text: e.target.value })} />
          </label>
          <label>
            私钥路径
            <input aria-label="私钥路径" value={auth.path} onChange={(e) => dispatch({ type: 'key-path', text: e.target.value })} />
          </label>
          <label className="check-row">
            <input
              type="checkbox"
              checked={auth.save_passphrase}
              onChange={(e) => dispatch({ type: 'save-passphrase', checked: e.target.checked })}
            />
            {' 保存私钥口令到系统钥匙串'}
          </label>
        </>
      ) : null}
      <div className="modal-actions">
        <button type="button" className="secondary" onClick={onClose}>
          取消
        </button>
        <button type="button" className="primary" disabled={!canSave(draft)} onClick={() => onSave(draft, secretToSave(draft, secret))}>
          保存
        </button>
      </div>
    </Modal>
  );
}
