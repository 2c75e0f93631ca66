// The dialog "软件更新". It closes only through its buttons: no key binding, and the backdrop
// ignores clicks; while downloading or installing it offers no way out at all.

import type { ReactNode } from 'react';
import { formatReleaseDate, progressMetaTexts, progressPercent, type ProgressRecord } from './format';
import type { UpdateStatus } from './flowState';
import { Modal } from '../components/Modal';

export interface UpdateDialogUpdate {
  version: string;
  currentVersion: string;
  date: string | null;
  notes: string | null;
}

export interface UpdateDialogProps {
  status: UpdateStatus;
  currentVersion: string;
  update: UpdateDialogUpdate | null;
  progress: ProgressRecord;
  errorMessage: string | null;
  onConfirmUpdate: () => void;
  onRetry: () => void;
  onClose: () => void;
}

function Button({ kind, label, onClick }: { kind: 'primary' | 'secondary'; label: string; onClick: () => void }) {
  return (
    <button type="button" className={kind} onClick={onClick}>
      {label}
    </button>
  );
}

function ProgressTrack({ percent }: { percent: number | null }) {
  return (
    <div
      className="progress-track"
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent ?? undefined}
    >
      {percent === null ? (
        <div className="progress-fill indeterminate" />
      ) : (
        <div className="progress-fill" style={{ width: `${percent}%` }} />
      )}
    </div>
  );
}

function Available({ update, currentVersion }: { update: UpdateDialogUpdate; currentVersion: string }) {
  const date = formatReleaseDate(update.date);
  return (
    <>
      <div className="update-versions">
        <span className="version-pill">v{update.currentVersion || currentVersion}</span>
        <span className="version-arrow">→</span>
        <span className="version-pill target">v{update.version}</span>
      </div>
      {date ? <div className="update-meta">发布日期：{date}</div> : null}
      {update.notes ? <pre className="update-notes">{update.notes}</pre> : null}
    </>
  );
}

function Downloading({ update, progress }: { update: UpdateDialogUpdate | null; progress: ProgressRecord }) {
  const meta = progressMetaTexts(progress);
  return (
    <>
      <div>正在下载并校验签名{update ? ` v${update.version}` : ''}…</div>
      <ProgressTrack percent={progressPercent(progress)} />
      <div className="progress-meta">
        <span>{meta.size}</span>
        <span>{meta.percent}</span>
      </div>
    </>
  );
}

export function UpdateDialog(props: UpdateDialogProps) {
  const { status, currentVersion, update, progress, errorMessage, onConfirmUpdate, onRetry, onClose } = props;
  let content: ReactNode = null;
  let actions: ReactNode = null;
  switch (status) {
    case 'checking':
      content = <div>正在检查新版本…</div>;
      actions = <Button kind="secondary" label="取消" onClick={onClose} />;
      break;
    case 'up_to_date':
      content = <div className="update-ok">已是最新版本 v{currentVersion}</div>;
      actions = <Button kind="primary" label="确定" onClick={onClose} />;
      break;
    case 'available':
      if (update) {
        content = <Available update={update} currentVersion={currentVersion} />;
        actions = (
          <>
            <Button kind="secondary" label="稍后提醒" onClick={onClose} />
            <Button kind="primary" label="立即更新并重启" onClick={onConfirmUpdate} />
          </>
        );
      }
      break;
    case 'downloading':
      content = <Downloading update={update} progress={progress} />;
      break;
    case 'installing':
      content = (
        <>
          <div>正在安装并重启，请稍候…</div>
          <ProgressTrack percent={100} />
        </>
      );
      break;
    case 'error':
      content = (
        <div className="update-error" role="alert">
          {errorMessage || '更新检查或安装失败，请稍后重试'}
        </div>
      );
      actions = (
        <>
          <Button kind="secondary" label="关闭" onClick={onClose} />
          <Button kind="primary" label="重试" onClick={onRetry} />
        </>
      );
      break;
  }
  return (
    <Modal className="update-modal" label="软件更新">
      <h2>软件更新</h2>
      <div className="update-state">{content}</div>
      {actions ? <div className="modal-actions">{actions}</div> : null}
    </Modal>
  );
}
