// The status line: it shows the text of the status key, or briefly a message of its own.
import { $ } from './dom.js';
import { state } from './state.js';
import { t } from './texts.js';

export function renderStatus() {
  $('status-line').textContent = t(state.statusKey);
}

export function setStatus(key) {
  state.statusKey = key;
  renderStatus();
}

// A message that does not change the status key; the key's text returns after `ms`.
export function flashStatus(text, ms) {
  $('status-line').textContent = text;
  setTimeout(renderStatus, ms);
}
