// Copy, copy message, open, save QR, and the two buttons that show something in the file manager.
import { invoke, openUrl, reveal, writeClipboard } from './bridge.js';
import { $, errorText, showError, showText } from './dom.js';
import { state } from './state.js';
import { t } from './texts.js';

const COPIED_MS = 1200;

export function shareMessage() {
  const message = t('share.message', { url: state.share.url });
  const code = $('code').value.trim();
  if (state.share.protected === true && $('code-enable').checked && code !== '') {
    return t('share.messageWithCode', { message, code });
  }
  return message;
}

export function copyCurrentLink() {
  if (state.share) writeClipboard(state.share.url).catch(() => {});
}

// Writes the button's text to the clipboard, then shows "copied" for a moment.
function wireCopy(id, textOf) {
  const button = $(id);
  button.addEventListener('click', async () => {
    const text = textOf();
    if (text == null) return;
    const label = t(button.dataset.i18n);
    try {
      await writeClipboard(text);
    } catch {
      return;
    }
    button.textContent = t('btn.copied');
    setTimeout(() => { button.textContent = label; }, COPIED_MS);
  });
}

async function saveQr() {
  if (!state.share) return;
  let path;
  try {
    path = await invoke('save_qr_png', { url: state.share.url });
  } catch (error) {
    showError(errorText(error));
    return;
  }
  await reveal(path).catch(() => {});
  showText('notice', `${t('notice.qrSaved')} ${path}`);
}

// A command whose only visible outcome is its failure, shown in the error box.
const reportFailure = (name, args) => invoke(name, args).catch((error) => showError(errorText(error)));

export function wireActions() {
  wireCopy('copy', () => state.share?.url);
  wireCopy('copy-msg', () => (state.share ? shareMessage() : null));
  wireCopy('copy-lan', () => {
    const lan = state.share?.lanUrl;
    return typeof lan === 'string' && lan !== '' ? lan : null;
  });
  $('open').addEventListener('click', () => {
    if (state.share) openUrl(state.share.url).catch(() => {});
  });
  $('save-qr').addEventListener('click', saveQr);
  $('open-folder').addEventListener('click', () => {
    if (state.folder != null) reportFailure('reveal_folder', { path: state.folder });
  });
  $('open-log').addEventListener('click', () => reportFailure('open_log'));
}
