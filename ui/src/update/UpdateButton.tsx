// The version button of the top bar with its dialog. It owns the update flow: mounting it
// starts the silent check, unmounting it releases every update handle.

import { UpdateDialog } from './UpdateDialog';
import { useUpdateFlow } from './useUpdateFlow';
import type { UpdatePlatform } from './platform';
import { isWindowsPlatform } from './platform';

export interface UpdateButtonProps {
  // Null outside the application (a plain browser): the fallback version, never an update.
  platform: UpdatePlatform | null;
  isWindows?: boolean;
}

export function UpdateButton({ platform, isWindows }: UpdateButtonProps) {
  const { flow, state } = useUpdateFlow({ platform, isWindows: isWindows ?? isWindowsPlatform() });
  const known = state.known;
  const label = known ? `发现新版本 v${known.version}` : '检查更新';
  const tooltip = known ? `${label}，点击更新` : label;
  return (
    <>
      <button type="button" className="update-trigger" aria-label={label} title={tooltip} onClick={flow.trigger}>
        v{state.versionText}
        {known ? <span className="update-dot" aria-hidden="true" /> : null}
      </button>
      {state.dialogOpen ? (
        <UpdateDialog
          status={state.status}
          currentVersion={state.versionText}
          update={known}
          progress={state.progress}
          errorMessage={state.errorMessage}
          onConfirmUpdate={flow.confirm}
          onRetry={flow.retry}
          onClose={flow.hide}
        />
      ) : null}
    </>
  );
}
