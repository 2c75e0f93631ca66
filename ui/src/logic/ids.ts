// Identifiers made by the interface: tabs, quick-connect profiles and duplicated hosts. The time
// keeps them roughly ordered for a reader of hosts.json; the random digits keep two made in the
// same millisecond apart.

export type UiIdPrefix = 'tab' | 'quick' | 'host';

const MAX_RANDOM_DIGITS = 13;

export function makeUiId(prefix: UiIdPrefix, nowMs: number = Date.now(), random: number = Math.random()): string {
  const hex = random.toString(16);
  const point = hex.indexOf('.');
  const digits = point < 0 ? '' : hex.slice(point + 1, point + 1 + MAX_RANDOM_DIGITS);
  return `${prefix}-${Math.trunc(nowMs)}-${digits}`;
}
