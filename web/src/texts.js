// The UI string table (the same file the program embeds) and the lookups over it.
// Kept as the file's own text inside the script (a test compares the two byte for byte) and
// parsed once at start, which is also faster than a large object literal.
import localesText from '../ui_locales.json?raw';

const locales = JSON.parse(localesText);

export const LANGUAGE_CODES = Object.keys(locales);

export const NATIVE_NAMES = {
  en: 'English',
  'zh-Hans': '中文（简体）',
  'zh-Hant': '中文（繁體）',
  ja: '日本語',
  ko: '한국어',
  de: 'Deutsch',
  fr: 'Français',
  nl: 'Nederlands',
  it: 'Italiano',
  es: 'Español',
  'pt-BR': 'Português (Brasil)',
  pl: 'Polski',
  cs: 'Čeština',
  ru: 'Русский',
  uk: 'Українська',
  tr: 'Türkçe',
  vi: 'Tiếng Việt',
  th: 'ไทย',
  id: 'Bahasa Indonesia',
  hi: 'हिन्दी',
  sv: 'Svenska',
};

const own = (table, key) => table != null && Object.hasOwn(table, key);

let current = locales.en;

// Makes `code`'s texts current; a code the table lacks falls back to English.
export function useTable(code) {
  current = own(locales, code) ? locales[code] : locales.en;
}

const CHINESE_SIMPLIFIED = ['zh', 'zh-cn', 'zh-sg', 'zh-hans', 'zh-my'];
const CHINESE_TRADITIONAL = ['zh-tw', 'zh-hk', 'zh-mo', 'zh-hant'];
const primary = (tag) => tag.split('-')[0];

// Maps any language tag (a system's "en_GB", a saved "de") onto one of the table's codes.
export function normalizeUiLanguage(tag) {
  const lower = String(tag ?? '').toLowerCase().replaceAll('_', '-');
  if (CHINESE_SIMPLIFIED.includes(lower)) return 'zh-Hans';
  if (CHINESE_TRADITIONAL.includes(lower)) return 'zh-Hant';
  if (lower.startsWith('pt')) return 'pt-BR';
  if (LANGUAGE_CODES.includes(lower)) return lower;
  const head = primary(lower);
  return LANGUAGE_CODES.find((code) => code.toLowerCase() === head)
    ?? LANGUAGE_CODES.find((code) => primary(code.toLowerCase()) === head)
    ?? 'en';
}

// Fills each placeholder's first occurrence in one pass, so a value that itself contains
// braces (an upload named "{n}") is never filled in again.
function fill(template, values) {
  const used = new Set();
  return template.replace(/\{(\w+)\}/g, (match, name) => {
    if (!Object.hasOwn(values, name) || used.has(name)) return match;
    used.add(name);
    return String(values[name]);
  });
}

// The current language's text of `key`, else the English one, else the key itself.
export function t(key, values = {}) {
  const text = own(current, key) ? current[key] : own(locales.en, key) ? locales.en[key] : key;
  return fill(text, values);
}
