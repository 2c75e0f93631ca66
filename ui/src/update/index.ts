// The update flow. <UpdateSlot /> in the top bar is all a window needs; <UpdateButton> takes the
// platform explicitly (createBridgeUpdatePlatform(bridge) inside the application, null outside).

export { UpdateSlot } from './UpdateSlot';
export { UpdateButton, type UpdateButtonProps } from './UpdateButton';
export { UpdateDialog, type UpdateDialogProps } from './UpdateDialog';
export { createBridgeUpdatePlatform } from './bridgePlatform';
export { hasFrameworkBridge, updatePlatformFor } from './mount';
export type { UpdatePlatform, UpdateInfo } from './platform';
