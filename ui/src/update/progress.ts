// Progress accounting of one download: the updater reports a start (with the size when the
// server sent one), each received chunk and the end; the dialog wants running totals.

import type { ProgressRecord } from './format';

export type DownloadMessage =
  | { kind: 'started'; totalBytes: number | null }
  | { kind: 'chunk'; bytes: number }
  | { kind: 'finished' };

export interface ProgressAccount {
  // The record to show after this message.
  apply(message: DownloadMessage): ProgressRecord;
}

export function createProgressAccount(): ProgressAccount {
  let downloaded = 0;
  let total: number | null = null;
  return {
    apply(message) {
      switch (message.kind) {
        case 'started':
          downloaded = 0;
          total = message.totalBytes;
          break;
        case 'chunk':
          downloaded += message.bytes;
          break;
        case 'finished':
          // A server that sent fewer bytes than announced still ends on a full bar.
          if (total !== null && downloaded < total) downloaded = total;
          break;
      }
      return { downloadedBytes: downloaded, totalBytes: total };
    },
  };
}
