// Size, date and percent texts of the update dialog.

const KIB = 1024;
const MIB = 1048576;

export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 B';
  if (bytes < KIB) return `${Math.round(bytes)} B`;
  if (bytes < MIB) return `${(bytes / KIB).toFixed(1)} KB`;
  return `${(bytes / MIB).toFixed(2)} MB`;
}

// Null means "leave the date line out". The manifest's date is an instant with an offset; the
// day shown is the UTC one, so every user sees the same date for one release.
export function formatReleaseDate(text: string | null | undefined): string | null {
  if (text === null || text === undefined || text === '') return null;
  const instant = new Date(text);
  if (Number.isNaN(instant.getTime())) return text;
  const year = String(instant.getUTCFullYear()).padStart(4, '0');
  const month = String(instant.getUTCMonth() + 1).padStart(2, '0');
  const day = String(instant.getUTCDate()).padStart(2, '0');
  return `${year}-${month}-${day}`;
}

export interface ProgressRecord {
  downloadedBytes: number;
  // Absent (null) while the server has not told the package's size.
  totalBytes: number | null;
}

export const NO_PROGRESS: ProgressRecord = { downloadedBytes: 0, totalBytes: null };

// Null while the size is unknown: the bar then slides instead of filling.
export function progressPercent(progress: ProgressRecord): number | null {
  const { downloadedBytes, totalBytes } = progress;
  if (typeof totalBytes !== 'number' || !(totalBytes > 0)) return null;
  // Math.round takes halves upwards for the non-negative values seen here.
  return Math.min(100, Math.round((downloadedBytes / totalBytes) * 100));
}

// The two ends of the line under the bar.
export function progressMetaTexts(progress: ProgressRecord): { size: string; percent: string } {
  const percent = progressPercent(progress);
  const downloaded = formatBytes(progress.downloadedBytes);
  const size =
    typeof progress.totalBytes === 'number' ? `${downloaded} / ${formatBytes(progress.totalBytes)}` : downloaded;
  return { size, percent: percent === null ? '校验中' : `${percent}%` };
}
