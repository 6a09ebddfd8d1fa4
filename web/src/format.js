// Pure formatting of the countdown and of a finished share's duration.

const twoDigits = (n) => String(n).padStart(2, '0');

// "m:ss", or "h:mm:ss" from one hour on; a negative or non-numeric value counts as 0.
export function formatCountdown(seconds) {
  const value = Math.floor(Number(seconds));
  const total = Number.isFinite(value) && value > 0 ? value : 0;
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const secs = total % 60;
  if (hours > 0) return `${hours}:${twoDigits(minutes)}:${twoDigits(secs)}`;
  return `${minutes}:${twoDigits(secs)}`;
}

// The recap's duration line as a key and its values: seconds below 90 s, else minutes
// rounded to the nearest whole one, halves upwards.
export function recapDuration(durationSecs) {
  const value = Number(durationSecs);
  const secs = Number.isFinite(value) && value > 0 ? value : 0;
  if (secs >= 90) return ['summary.durationMins', { mins: Math.floor(secs / 60 + 0.5) }];
  return ['summary.durationSecs', { secs }];
}

// The last non-empty piece of a path split at "\" and "/": "C:\" gives "C:".
export function folderName(path) {
  const pieces = path.split(/[\\/]/).filter((piece) => piece !== '');
  return pieces.length > 0 ? pieces[pieces.length - 1] : path;
}
