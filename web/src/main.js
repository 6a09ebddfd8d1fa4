// Entry: subscribe to the back end's events, wire the controls, then load the preferences.
import './style.css';
import { wireActions } from './actions.js';
import { invoke, listen } from './bridge.js';
import { $ } from './dom.js';
import { dragHandlers, renderFolder, setFolder, wireFolder } from './folder.js';
import { applyUiLanguage, fillLanguageMenu, wireLanguageMenu } from './language.js';
import { restoreOptions, wireOptions } from './options.js';
import { shareHandlers } from './events.js';
import { wireShare } from './share.js';
import { renderStatus } from './status.js';
import { t } from './texts.js';

// One bad payload must not stop the events after it.
function guarded(name, handler) {
  return (payload) => {
    try {
      const done = handler(payload);
      if (done instanceof Promise) done.catch((error) => console.error(name, error));
    } catch (error) {
      console.error(name, error);
    }
  };
}

// Every subscription is one round trip to the back end: send them all, then wait once.
async function subscribe() {
  const all = [shareHandlers, dragHandlers].flatMap((handlers) => Object.entries(handlers));
  await Promise.all(all.map(([name, handler]) => listen(name, guarded(name, handler))));
}

const nonEmpty = (value) => (typeof value === 'string' && value !== '' ? value : null);

async function loadFrontEnd() {
  await subscribe();
  const prefs = (await invoke('load_prefs')) ?? {};
  const saved = nonEmpty(prefs.uiLanguage);
  applyUiLanguage(saved ?? navigator.language);
  fillLanguageMenu(saved);
  $('autostart').checked = (await invoke('autostart_enabled')) === true;
  restoreOptions(prefs.options);
  const lastRoot = nonEmpty(prefs.lastRoot);
  if (lastRoot) setFolder(lastRoot);
  renderFolder();
  renderStatus();
}

wireLanguageMenu();
wireFolder();
wireOptions();
wireShare();
wireActions();
loadFrontEnd().catch((error) => {
  // The status key stays idle; only the line tells that the page could not load.
  $('status-line').textContent = t('status.failed');
  console.error('load failed', error);
});
