import { findPageBridge } from '../logic/bindings';
import { createBridgeUpdatePlatform } from './bridgePlatform';
import type { UpdatePlatform } from './platform';

// True when the page runs inside the application, i.e. the page bridge is on its window.
export function hasFrameworkBridge(scope: object = globalThis): boolean {
  return findPageBridge(scope) !== null;
}

// The platform the update button talks to: the page bridge, or none in a plain browser.
export function updatePlatformFor(scope: object = globalThis): UpdatePlatform | null {
  const bridge = findPageBridge(scope);
  return bridge ? createBridgeUpdatePlatform(bridge) : null;
}
