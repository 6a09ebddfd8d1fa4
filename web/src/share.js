// Starting and stopping a share, and the views that follow.
import { invoke } from './bridge.js';
import { $, errorText, show, showError } from './dom.js';
import { recapDuration } from './format.js';
import { collectShareOptions } from './options.js';
import { showQr } from './qr.js';
import { setBusy, startCountdown, stopCountdown, syncStart } from './busy.js';
import { state } from './state.js';
import { setStatus } from './status.js';
import { t } from './texts.js';

const text = (value) => (typeof value === 'string' ? value : '');
const count = (value) => (Number.isFinite(value) ? value : 0);

function linkLabel(share) {
  if (share.stable === true) return t('opt.stable');
  return t(share.public === true ? 'link.public' : 'link.lan');
}

function showShare(answer) {
  const share = answer !== null && typeof answer === 'object' ? answer : {};
  state.share = { ...share, url: text(share.url) };
  $('url').textContent = state.share.url;
  showQr(share.qrSvg);
  show('result');
  show('stop');
  show('start', false);
  const lan = text(share.lanUrl);
  $('lan-url').textContent = lan;
  show('lan-row', lan !== '');
  $('link-label').textContent = linkLabel(share);
  startCountdown(share.expiresInSeconds);
  setStatus('status.sharing');
  const notices = [];
  if (text(share.notice) !== '') notices.push(share.notice);
  if (share.public === true && share.tunnelReady === false) notices.push(t('notice.tunnel'));
  $('notice').textContent = notices.join(' ');
  show('notice', notices.length > 0);
}

function showStartFailure(error) {
  setBusy(false);
  setStatus('status.failed');
  const record = error !== null && typeof error === 'object' ? error : {};
  const kind = text(record.kind) || 'unknown';
  const details = text(record.message) || errorText(error);
  const key = `err.${kind}`;
  const title = t(key) === key ? t('err.unknown') : t(key);
  showError(`${title}\n\n${details}`);
}

// The result card sits below the options, out of sight at the window's sizes; 'nearest' shows
// all of it and keeps as much of what is above in view as fits.
export function revealResult() {
  $('result').scrollIntoView({ block: 'nearest' });
}

async function start() {
  if (state.folder == null) return;
  show('error', false);
  $('start').textContent = t('btn.launching');
  setBusy(true);
  $('status-line').textContent = t('status.tunnel');
  let started = false;
  try {
    showShare(await invoke('start_share', { path: state.folder, options: collectShareOptions() }));
    started = true;
  } catch (error) {
    showStartFailure(error);
  }
  setBusy(false);
  show('summary', false);
  $('start').textContent = t('btn.start');
  syncStart();
  // Only now: the busy line and the recap above the card have just gone.
  if (started) revealResult();
}

export function resetShareView() {
  stopCountdown();
  show('countdown', false);
  state.share = null;
  for (const id of ['upload-count', 'lan-row', 'result', 'stop', 'notice']) show(id, false);
  show('start');
  syncStart();
  setStatus('status.idle');
  // "LAN sharing still works" is no longer true once nothing is shared; other errors stay.
  if (state.errorKey === 'err.tunnelLost') show('error', false);
}

export function showSummary(stats) {
  if (stats === null || typeof stats !== 'object') return;
  $('summary-line').textContent = t('summary.line', {
    views: count(stats.views),
    downloads: count(stats.downloads),
    zips: count(stats.zips),
    uploads: count(stats.uploads),
  });
  $('summary-duration').textContent = t(...recapDuration(stats.durationSecs));
  show('summary');
}

async function stop() {
  let stats;
  try {
    stats = await invoke('stop_share');
  } catch {
    return;
  }
  resetShareView();
  showSummary(stats);
}

export function wireShare() {
  $('start').addEventListener('click', start);
  $('stop').addEventListener('click', stop);
}
