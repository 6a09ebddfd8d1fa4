// Element lookup and the few writes the page makes. Texts always go in as text, never markup.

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

export function showError(text) {
  showText('error', text);
}
