import { describe, expect, it } from 'vitest';
import { classifyUpdateError, UPDATE_ERROR_MESSAGES as M } from './classifyUpdateError';

describe('classifyUpdateError', () => {
  it.each<[string, unknown, string]>([
    ['signature before http', 'signature verification failed: http 500', M.signature],
    ['minisign', new Error('Minisign key id mismatch'), M.signature],
    ['verify', 'could not VERIFY the package', M.signature],
    ['timed out before connect', 'Operation timed out while connecting', M.timeout],
    ['timeout', 'download timeout: no data for 60 s', M.timeout],
    ['network', 'network unreachable', M.network],
    ['connect', 'failed to connect to host', M.network],
    ['dns', 'DNS lookup failed', M.network],
    ['fetch', 'could not fetch the manifest', M.network],
    ['the HTTP library', 'curl error 35', M.network],
    ['HTTPS', 'the manifest address must be HTTPS', M.network],
    ['permission', 'no permission to write /opt/talvik', M.permission],
    ['access is denied', 'Access is denied. (os error 5)', M.permission],
    ['an error object', new Error('Permission denied'), M.permission],
    ['an object with a message', { message: 'signature mismatch' }, M.signature],
    ['anything else', 'disk full', M.other],
    ['empty', '', M.other],
    ['none', undefined, M.other],
    ['null', null, M.other],
  ])('%s', (_name, failure, message) => {
    expect(classifyUpdateError(failure)).toBe(message);
  });

  it('uses the texts of the dialog exactly', () => {
    expect(Object.values(M)).toEqual([
      '更新包签名校验未通过，已拒绝安装',
      '检查或下载更新超时，请稍后重试',
      '无法连接更新服务器，请检查网络后重试',
      '安装更新时权限不足，请检查当前目录权限或手动下载安装',
      '更新检查或安装失败，请稍后重试',
    ]);
  });
});
