// The busy line while a start is under way, and the countdown line of a running share.
import { $, show, showText } from './dom.js';
import { formatCountdown } from './format.js';
import { state } from './state.js';
import { t } from './texts.js';

const TICK_MS = 1000;
const ELAPSED_FROM = 5;

let busyTicker = null;
let countdownTicker = null;

// Start needs a chosen folder and stays disabled while a start is under way.
export function syncStart() {
  $('start').disabled = state.folder == null || !$('busy').hidden;
}

export function setBusy(on) {
  clearInterval(busyTicker);
  busyTicker = null;
  show('busy', on);
  $('start').disabled = on;
  if (!on) return;
  $('busy-text').textContent = t('busy.starting');
  let seconds = 0;
  busyTicker = setInterval(() => {
    seconds += 1;
    if (seconds >= ELAPSED_FROM) $('busy-text').textContent = t('busy.elapsed', { n: seconds });
  }, TICK_MS);
}

export function stopCountdown() {
  clearInterval(countdownTicker);
  countdownTicker = null;
}

// None, null or 0 means the share runs until it is stopped; the line only informs.
export function startCountdown(seconds) {
  stopCountdown();
  const start = Math.floor(Number(seconds));
  if (seconds == null || !Number.isFinite(start) || start === 0) {
    showText('countdown', t('countdown.manual'));
    return;
  }
  let remaining = start;
  const tick = () => {
    if (remaining > 0) {
      showText('countdown', t('countdown.remaining', { time: formatCountdown(remaining) }));
      remaining -= 1;
      return true;
    }
    showText('countdown', t('countdown.expired'));
    stopCountdown();
    return false;
  };
  if (tick()) countdownTicker = setInterval(tick, TICK_MS);
}
