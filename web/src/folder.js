// The chosen folder: the folder row, the dialog, and folders dropped on the window.
import { invoke } from './bridge.js';
import { syncStart } from './busy.js';
import { $, show } from './dom.js';
import { folderName } from './format.js';
import { state } from './state.js';
import { flashStatus } from './status.js';
import { t } from './texts.js';

const DROP_MESSAGE_MS = 2500;

export function renderFolder() {
  const chosen = state.folder != null;
  const text = $('folder-text');
  show('onboarding', !chosen);
  show('open-folder', chosen);
  text.classList.toggle('has-path', chosen);
  if (chosen) {
    text.textContent = folderName(state.folder);
    text.title = state.folder;
  } else {
    text.textContent = t('folder.placeholder');
    text.removeAttribute('title');
  }
  syncStart();
}

function choose(path) {
  state.folder = path;
  renderFolder();
}

async function chooseByDialog() {
  const path = await invoke('choose_folder').catch(() => null);
  if (typeof path === 'string' && path !== '') choose(path);
}

function setDragging(on) {
  document.body.classList.toggle('dragging', on);
}

async function dropped(payload) {
  state.dragDepth = 0;
  setDragging(false);
  const path = Array.isArray(payload?.paths) ? payload.paths[0] : undefined;
  if (typeof path !== 'string' || path === '') return;
  let isDir;
  try {
    isDir = await invoke('path_is_dir', { path });
  } catch {
    return;
  }
  if (isDir === true) choose(path);
  else if (isDir === false) flashStatus(t('err.dropfolder'), DROP_MESSAGE_MS);
}

// The window's drag-and-drop events, by event name.
export const dragHandlers = {
  'window://drag-enter': () => {
    state.dragDepth += 1;
    setDragging(true);
  },
  'window://drag-over': () => {},
  'window://drag-leave': () => {
    state.dragDepth = Math.max(0, state.dragDepth - 1);
    if (state.dragDepth === 0) setDragging(false);
  },
  'window://drag-drop': dropped,
};

export function wireFolder() {
  $('pick').addEventListener('click', chooseByDialog);
}

export function setFolder(path) {
  state.folder = path;
}
