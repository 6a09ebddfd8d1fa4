// Applying a UI language and the language menu.
import { invoke } from './bridge.js';
import { $ } from './dom.js';
import { renderFolder } from './folder.js';
import { renderStatus } from './status.js';
import { LANGUAGE_CODES, NATIVE_NAMES, normalizeUiLanguage, t, useTable } from './texts.js';

const systemLanguage = () => navigator.language;

export function applyUiLanguage(tag) {
  const code = normalizeUiLanguage(tag);
  useTable(code);
  for (const element of document.querySelectorAll('[data-i18n]')) {
    element.textContent = t(element.dataset.i18n);
  }
  for (const element of document.querySelectorAll('[data-i18n-placeholder]')) {
    element.placeholder = t(element.dataset.i18nPlaceholder);
  }
  document.documentElement.lang = code;
  invoke('sync_ui_language', { language: code }).catch(() => {});
  renderFolder();
  renderStatus();
}

function option(value, label) {
  const entry = document.createElement('option');
  entry.value = value;
  entry.textContent = label;
  return entry;
}

// The first entry follows the system language (value ""), then one entry per table code.
export function fillLanguageMenu(saved) {
  const menu = $('lang');
  const system = NATIVE_NAMES[normalizeUiLanguage(systemLanguage())];
  menu.replaceChildren(option('', `🌐 ${system}`),
    ...LANGUAGE_CODES.map((code) => option(code, NATIVE_NAMES[code] ?? code)));
  menu.value = LANGUAGE_CODES.includes(saved) ? saved : '';
}

export function wireLanguageMenu() {
  $('lang').addEventListener('change', async (event) => {
    const code = event.target.value || null;
    applyUiLanguage(code ?? systemLanguage());
    await invoke('set_ui_language', { language: code }).catch(() => {});
  });
}
