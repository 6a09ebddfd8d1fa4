// The back end's events. Payloads come from outside the page, so every field is checked
// before use, and a visitor's upload name is only ever written as text.
import { copyCurrentLink } from './actions.js';
import { $, show, showError, showText } from './dom.js';
import { showQr } from './qr.js';
import { resetShareView, revealResult, showSummary } from './share.js';
import { state } from './state.js';
import { setStatus } from './status.js';
import { t } from './texts.js';

const field = (payload, name) => (payload !== null && typeof payload === 'object' ? payload[name] : undefined);

function uploaded(payload) {
  const count = field(payload, 'count');
  const name = field(payload, 'name');
  showText('upload-count', t('uploads.counted', {
    n: Number.isFinite(count) ? count : '?',
    name: typeof name === 'string' ? name : '',
  }));
}

function reconnected(payload) {
  const url = field(payload, 'url');
  if (typeof url !== 'string' || url === '') return;
  if (state.share) state.share.url = url;
  const changed = $('url').textContent !== url;
  $('url').textContent = url;
  const qrSvg = field(payload, 'qrSvg');
  if (typeof qrSvg === 'string') showQr(qrSvg);
  show('notice', false);
  show('error', false);
  setStatus('status.sharing');
  if (changed) revealResult();
}

export const shareHandlers = {
  'share://stopped': (payload) => {
    resetShareView();
    showSummary(payload);
  },
  'share://folder-gone': (payload) => {
    resetShareView();
    showSummary(payload);
    showError(t('notice.folderGone'));
  },
  'share://upload': uploaded,
  'share://reconnecting': () => showText('notice', t('notice.reconnecting')),
  'share://reconnected': reconnected,
  'share://tunnel-lost': () => {
    show('notice', false);
    showError(t('err.tunnelLost'), 'err.tunnelLost');
    setStatus('status.failed');
  },
  'menu://copy-link': copyCurrentLink,
};
