// Puts a QR code into its container. Only the shapes our back end draws are copied over, into
// fresh elements, so nothing but a picture (no script, link or foreign content) can get in.
import { $ } from './dom.js';

const SVG_NS = 'http://www.w3.org/2000/svg';
const NUMBER = /^\d+(\.\d+)?$/;
const COLOUR = /^#[0-9a-fA-F]{3,8}$/;
const allowed = {
  svg: { width: NUMBER, height: NUMBER, viewBox: /^[\d. ]+$/, 'shape-rendering': /^crispEdges$/ },
  rect: { x: NUMBER, y: NUMBER, width: NUMBER, height: NUMBER, fill: COLOUR },
  path: { d: /^[MmHhVvLlZz\d .,-]*$/, fill: COLOUR },
};

function copyShape(source) {
  const rules = allowed[source.localName];
  if (source.namespaceURI !== SVG_NS || !rules) return null;
  const copy = document.createElementNS(SVG_NS, source.localName);
  for (const [name, pattern] of Object.entries(rules)) {
    const value = source.getAttribute(name);
    if (value !== null && pattern.test(value)) copy.setAttribute(name, value);
  }
  return copy;
}

function parseQr(markup) {
  if (typeof markup !== 'string' || markup === '') return null;
  const parsed = new DOMParser().parseFromString(markup, 'image/svg+xml');
  const root = parsed.documentElement;
  if (root.localName !== 'svg' || parsed.getElementsByTagName('parsererror').length > 0) return null;
  const svg = copyShape(root);
  if (!svg) return null;
  for (const child of root.children) {
    if (child.localName === 'svg') continue;
    const shape = copyShape(child);
    if (shape) svg.append(shape);
  }
  return svg;
}

// Replaces the container's content; markup that is not such an SVG leaves it empty.
export function showQr(markup) {
  const svg = parseQr(markup);
  $('qr').replaceChildren(...(svg ? [svg] : []));
}
