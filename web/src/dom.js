// Element lookup and the few writes the page makes. Texts always go in as text, never markup.
import { state } from './state.js';

export const $ = (id) => document.getElementById(id);

export function show(id, visible = true) {
  $(id).hidden = !visible;
}

export function showText(id, text) {
  const element = $(id);
  element.textContent = text;
  element.hidden = false;
}

// The text form of a failure value: a command's error is a string or a record.
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

// `key`: the table key of the text, when the box shows one, so that a message can be taken down
// once it is no longer true.
export function showError(text, key = null) {
  showText('error', text);
  state.errorKey = key;
}
