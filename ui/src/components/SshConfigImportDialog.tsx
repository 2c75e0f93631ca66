import { useState } from 'react';
import type { HostProfile, ImportPreview } from '../logic/types';
import { Modal } from './Modal';

interface Props {
  preview: ImportPreview;
  onImport: (profiles: HostProfile[]) => void;
  onClose: () => void;
}

export function SshConfigImportDialog({ preview, onImport, onClose }: Props) {
  const [selected, setSelected] = useState<ReadonlySet<string>>(() => new Set(preview.profiles.map((p) => p.id)));
  const toggle = (id: string, checked: boolean) =>
    setSelected((current) => {
      const next = new Set(current);
      if (checked) next.add(id);
      else next.delete(id);
      return next;
    });

  return (
    <Modal label="导入 SSH 配置">
      <h2>导入 SSH 配置</h2>
      <p>仅导入 Host、HostName、Port、User、IdentityFile。</p>
      <div className="import-list" role="listbox">
        {preview.profiles.map((profile, index) => (
          <label key={`${profile.id}-${index}`} className="check-row">
            <input type="checkbox" checked={selected.has(profile.id)} onChange={(e) => toggle(profile.id, e.target.checked)} />
            {`${profile.name} · ${profile.username}@${profile.host}:${profile.port}`}
          </label>
        ))}
        {preview.skipped.map((note, index) => (
          <div key={index} className="warning">{`已跳过 · ${note}`}</div>
        ))}
      </div>
      <div className="modal-actions">
        <button type="button" className="secondary" onClick={onClose}>
          关闭
        </button>
        <button type="button" className="primary" onClick={() => onImport(preview.profiles.filter((p) => selected.has(p.id)))}>
          导入选中
        </button>
      </div>
    </Modal>
  );
}
