// Turns whatever the updater rejected with into one of five messages for the user. The native
// updater's texts are not shown: they are English and technical; their keywords decide.

export const UPDATE_ERROR_MESSAGES = {
  signature: '更新包签名校验未通过，已拒绝安装',
  timeout: '检查或下载更新超时，请稍后重试',
  network: '无法连接更新服务器，请检查网络后重试',
  permission: '安装更新时权限不足，请检查当前目录权限或手动下载安装',
  other: '更新检查或安装失败，请稍后重试',
} as const;

// Order matters: a signature failure may mention HTTP, a timeout may mention connecting.
// "curl" is the HTTP client library the native updater fetches with.
const RULES: readonly (readonly [readonly string[], string])[] = [
  [['signature', 'minisign', 'verify'], UPDATE_ERROR_MESSAGES.signature],
  [['timeout', 'timed out'], UPDATE_ERROR_MESSAGES.timeout],
  [['network', 'connect', 'dns', 'fetch', 'curl', 'http'], UPDATE_ERROR_MESSAGES.network],
  [['permission', 'access is denied'], UPDATE_ERROR_MESSAGES.permission],
];

function failureText(failure: unknown): string {
  if (failure === null || failure === undefined) return '';
  if (failure instanceof Error) return failure.message;
  if (typeof failure === 'object' && typeof (failure as { message?: unknown }).message === 'string') {
    return (failure as { message: string }).message;
  }
  return String(failure);
}

export function classifyUpdateError(failure: unknown): string {
  const text = failureText(failure).toLowerCase();
  for (const [words, message] of RULES) {
    if (words.some((word) => text.includes(word))) return message;
  }
  return UPDATE_ERROR_MESSAGES.other;
}
