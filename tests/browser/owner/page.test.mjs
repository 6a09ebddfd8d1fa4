// The page itself: its elements as loaded, the two colour schemes, and the rules that must hold
// whatever the script does (hidden wins, the QR stays on white, long texts end in an ellipsis).
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { DEFAULT_PREFS, SHARE, closeBrowser, distDir, locales, withPage } from './owner_harness.mjs';

const dist = distDir();
after(closeBrowser);
const held = { answers: { load_prefs: { hold: true } } };

// id, classes, text key, text before any language is applied, hidden at load.
const ELEMENTS = [
  ['app-version', 'brand-version', null, '', false],
  ['status-line', 'sub', 'status.idle', '未分享', false],
  ['lang', '', null, '', false],
  ['onboarding', 'onboarding', null, '1把文件夹临时分享到公网2生成临时公网链接和二维码，停止分享后立即失效3对方用浏览器打开，无需安装 App', false],
  ['pick', 'folder-row', null, '📁拖入或选择一个文件夹›', false],
  ['folder-text', 'folder-text', 'folder.placeholder', '拖入或选择一个文件夹', false],
  ['open-folder', 'ghost folder-open', 'folder.open', '打开文件夹', true],
  ['options', 'card', null, null, false],
  ['mode', '', null, '文件夹分享网站分享', false],
  ['code-input-row', 'row indent', null, '', true],
  ['app-info', '', null, '', false],
  ['open-log', 'link-button', 'appInfo.openLog', '打开日志', false],
  ['busy', 'busy', null, '', true],
  ['busy-text', '', null, '', false],
  ['error', 'error', null, '', true],
  ['start', 'primary', 'btn.start', '开始分享', false],
  ['stop', 'secondary', 'btn.stop', '停止分享', true],
  ['summary', 'card summary', null, '本次分享回顾', true],
  ['summary-line', 'summary-line', null, '', false],
  ['summary-duration', 'summary-duration', null, '', false],
  ['result', 'card result', null, null, true],
  ['link-label', 'label', null, '公网链接', false],
  ['countdown', 'countdown', null, '', true],
  ['url', '', null, '', false],
  ['copy', 'ghost', 'btn.copy', '复制', false],
  ['copy-msg', 'ghost', 'btn.copyMessage', '复制文案', false],
  ['open', 'ghost', 'btn.open', '打开', false],
  ['lan-row', 'link-row lan-row', null, null, true],
  ['lan-url', '', null, '', false],
  ['copy-lan', 'ghost', 'btn.copy', '复制', false],
  ['qr', 'qr', null, '', false],
  ['save-qr', 'ghost qr-save', 'btn.saveQr', '保存二维码', false],
  ['notice', 'notice', null, '', true],
  ['upload-count', 'uploads', null, '', true],
];
const SWITCHES = [['lan', 'opt.lan', '同一 Wi-Fi 直连', false], ['zip', 'opt.zip', '允许一键下载全部（ZIP）', true],
  ['code-enable', 'opt.code', '访问码', false], ['uploads', 'opt.uploads', '允许访客上传', false],
  ['stable', 'opt.stable', '固定入口链接', false], ['autostart', 'opt.autostart', '自动开始分享', false]];

test('document as loaded: ids, classes, keys, initial texts and hidden states', async () => {
  await withPage({ dist, ...held }, async ({ page }) => {
    const found = await page.evaluate((rows) => rows.map(([id]) => {
      const element = document.getElementById(id);
      return element && [id, element.className, element.dataset.i18n ?? null,
        element.matches('#mode, #lang, #options, #result, #lan-row') ? null : element.textContent.replace(/\s+(?=\S)/g, (m) => (m.includes('\n') ? '' : m)).trim(),
        element.hidden];
    }), ELEMENTS);
    const expected = ELEMENTS.map((row) => (['mode', 'lang'].includes(row[0]) ? [...row.slice(0, 3), null, row[4]] : row));
    assert.deepEqual(found, expected);

    const switches = await page.evaluate((rows) => rows.map(([id]) => {
      const box = document.getElementById(id);
      const label = box.closest('label');
      return [id, label.className, label.querySelector('[data-i18n]').dataset.i18n, label.textContent.trim(), box.checked];
    }), SWITCHES);
    assert.deepEqual(switches, SWITCHES.map(([id, key, label, on]) => [id, 'switch', key, label, on]));

    assert.deepEqual(await page.evaluate(() => ({
      title: document.title,
      lang: document.documentElement.getAttribute('lang'),
      h1: document.querySelector('h1').textContent,
      logo: document.querySelector('.logo').textContent,
      code: ['type', 'inputmode', 'maxlength'].map((name) => document.getElementById('code').getAttribute(name)),
      placeholder: /^\d{6}$/.test(document.getElementById('code').placeholder),
      buttons: [...document.querySelectorAll('button')].every((button) => button.getAttribute('type') === 'button'),
      ids: [...document.querySelectorAll('[id]')].length === new Set([...document.querySelectorAll('[id]')].map((e) => e.id)).size,
      modeKeys: [...document.querySelectorAll('#mode option')].map((o) => [o.value, o.dataset.i18n, o.selected]),
      langLabel: document.getElementById('lang').getAttribute('aria-label'),
    })), {
      title: 'Vantorel', lang: null, h1: 'Vantorel ', logo: '⇄', code: [null, 'numeric', '6'], placeholder: true,
      buttons: true, ids: true, modeKeys: [['folder', 'mode.folder', true], ['website', 'mode.website', false]],
      langLabel: 'Language',
    });
  });
});

// The page's own texts are the Simplified-Chinese ones, so a Chinese owner sees nothing change
// as the load applies the table; only the folder row and the Open button start shorter.
test('Chinese texts: applying zh-Hans changes only the folder row and Open; both scripts say 固定入口', async () => {
  await withPage({ dist, ...held }, async ({ page, fake }) => {
    const keyed = () => page.$$eval('[data-i18n]', (elements) => elements.map((e) => [e.dataset.i18n, e.textContent]));
    const initial = await keyed();
    await fake.settle('load_prefs', { ok: { ...DEFAULT_PREFS, uiLanguage: 'zh-Hans' } });
    assert.equal(await page.getAttribute('html', 'lang'), 'zh-Hans');
    const applied = await keyed();
    const changed = initial.filter((entry, index) => entry[1] !== applied[index][1]).map(([key]) => key);
    assert.deepEqual(changed, ['folder.placeholder', 'btn.open']);
    assert.deepEqual(applied.map(([key, text]) => [key, text === locales['zh-Hans'][key]]),
      applied.map(([key]) => [key, true]));
    // The link service's errors call the stable link 固定入口 in both scripts; its switch must too.
    for (const language of ['zh-Hans', 'zh-Hant']) {
      await page.selectOption('#lang', language);
      assert.match(await page.textContent('[data-i18n="opt.stable"]'), /^固定入口/, language);
    }
  });
});

const COLOURS = {
  light: { bg: '#f3f3f5', card: '#ffffff', line: '#e6e6ea', text: '#1b1b1f', muted: '#6d6d76', accent: '#0a66ff' },
  dark: { bg: '#17171a', card: '#232327', line: '#34343a', text: '#f2f2f5', muted: '#a0a0aa', accent: '#3d86ff' },
};
const rgb = (hex) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ')})`;

test('both colour schemes colour page, cards, texts and accent; the QR code stays on white', async () => {
  for (const scheme of ['light', 'dark']) {
    await withPage({ dist, colorScheme: scheme }, async ({ page }) => {
      await page.evaluate(() => { document.getElementById('result').hidden = false; });
      const { bg, card, line, text, muted, accent } = COLOURS[scheme];
      assert.deepEqual(await page.evaluate(() => {
        const style = (selector) => getComputedStyle(document.querySelector(selector));
        return {
          page: style('body').backgroundColor, card: style('.card').backgroundColor,
          border: style('.card').borderTopColor, text: style('body').color,
          muted: style('.sub').color, accent: style('#open-log').color,
          qr: style('#qr').display && style('.qr').justifyContent,
        };
      }), { page: rgb(bg), card: rgb(card), border: rgb(line), text: rgb(text), muted: rgb(muted),
        accent: rgb(accent), qr: 'center' }, scheme);
    });
  }
  await withPage({ dist, colorScheme: 'dark', answers: { choose_folder: { ok: '/srv/a' } } }, async ({ page, click }) => {
    await click('pick');
    await click('start');
    assert.deepEqual(await page.evaluate(() => {
      const svg = document.querySelector('#qr svg');
      const box = svg.getBoundingClientRect();
      const style = getComputedStyle(svg);
      return [style.backgroundColor, box.width, box.height, style.paddingTop, style.borderTopLeftRadius];
    }), ['rgb(255, 255, 255)', 150, 150, '6px', '8px']);
  });
});

test('hidden wins over every display rule, and long names end in an ellipsis on one line', async () => {
  const folder = `/data/${'a very long folder name '.repeat(12)}end`;
  const share = { ...SHARE, url: `https://${'x'.repeat(300)}.trycloudflare.com/`, lanUrl: 'http://10.0.0.2:5000/' };
  await withPage({ dist, answers: { choose_folder: { ok: folder }, start_share: { ok: share } } }, async ({ page, click }) => {
    const hiddenShown = await page.evaluate(() => ['busy', 'lan-row', 'error', 'result', 'stop'].filter((id) =>
      document.getElementById(id).checkVisibility()));
    assert.deepEqual(hiddenShown, []);
    await click('pick');
    await click('start');
    for (const id of ['folder-text', 'url']) {
      assert.deepEqual(await page.evaluate((i) => {
        const element = document.getElementById(i);
        const style = getComputedStyle(element);
        return [style.textOverflow, style.whiteSpace, element.scrollWidth > element.clientWidth,
          element.getBoundingClientRect().right <= document.documentElement.clientWidth];
      }, id), ['ellipsis', 'nowrap', true, true], id);
    }
    assert.equal(await page.getAttribute('#folder-text', 'title'), folder);
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), true);
  });
});

test('the ZIP suffix and the drag hint stay the same in every language', async () => {
  await withPage({ dist }, async ({ page, fake }) => {
    await fake.emit('window://drag-enter', { paths: ['/x'], position: { x: 1, y: 1 } });
    for (const language of Object.keys(locales)) {
      await page.selectOption('#lang', language);
      assert.deepEqual(await page.evaluate(() => [
        document.documentElement.lang,
        document.getElementById('zip').closest('label').textContent.trim(),
        getComputedStyle(document.getElementById('pick'), '::after').content,
      ]), [language, `${locales[language]['opt.zip']}（ZIP）`, '"松开即可选择此文件夹"']);
    }
  });
});

// At the narrowest window and in a long language: the link row stays one line inside its card with
// the link taking what is left, the open-folder button has its small text, and a long language
// name in the narrow menu ends in an ellipsis instead of mid-letter.
test('narrow window in German: one-line link rows, the 12 px open-folder text, the menu ellipsis', async () => {
  const share = { ...SHARE, url: 'https://calm-river-42.trycloudflare.com/', lanUrl: 'http://192.168.178.20:41234/' };
  const answers = { choose_folder: { ok: '/srv/a' }, start_share: { ok: share } };
  await withPage({ dist, viewport: { width: 420, height: 560 }, prefs: { uiLanguage: 'de' }, answers }, async ({ page, click }) => {
    await click('pick');
    await click('start');
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('open-folder')).fontSize), '12px');
    for (const row of ['.link-row:not(.lan-row)', '#lan-row']) {
      const layout = await page.evaluate((selector) => {
        const card = document.getElementById('result').getBoundingClientRect();
        const code = document.querySelector(`${selector} code`);
        const items = [...document.querySelector(selector).children].map((e) => e.getBoundingClientRect());
        const middles = items.map((box) => Math.round(box.top + box.height / 2));
        return {
          oneLine: middles.every((middle) => Math.abs(middle - middles[0]) <= 1),
          inCard: items.every((box) => box.left >= card.left && box.right <= card.right - 12),
          linkWidth: code.getBoundingClientRect().width,
          cut: [getComputedStyle(code).textOverflow, code.scrollWidth > code.clientWidth],
        };
      }, row);
      assert.equal(layout.oneLine, true, `${row} on one line`);
      assert.equal(layout.inCard, true, `${row} inside its card`);
      assert.ok(layout.linkWidth >= 24, `${row}: the link keeps ${layout.linkWidth}px`);
      assert.equal(layout.cut[0], 'ellipsis', row);
      if (row !== '#lan-row') assert.equal(layout.cut[1], true, 'the public link is cut');
    }
    await page.selectOption('#lang', 'pt-BR');
    assert.deepEqual(await page.evaluate(() => {
      const menu = document.getElementById('lang');
      const style = getComputedStyle(menu);
      return [menu.getBoundingClientRect().width <= 108, style.textOverflow, style.whiteSpace];
    }), [true, 'ellipsis', 'nowrap']);
  });
});
