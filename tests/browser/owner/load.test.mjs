// Loading the page: subscriptions, preferences, language, and what a failed load leaves.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { closeBrowser, distDir, en, locales, seen, withPage } from './owner_harness.mjs';

const dist = distDir();
after(closeBrowser);

const EVENTS = ['share://stopped', 'share://folder-gone', 'share://upload', 'share://reconnecting',
  'share://reconnected', 'share://tunnel-lost', 'menu://copy-link',
  'window://drag-enter', 'window://drag-over', 'window://drag-leave', 'window://drag-drop'];

test('load: subscribes first, then prefs, language, autostart; restores options and the last folder', async () => {
  const prefs = {
    uiLanguage: 'de', lastRoot: 'C:\\Users\\Ana\\Fotos',
    options: { mode: 'website', requireAccessCode: true, accessCode: '123456', allowUploads: true,
      allowLanAccess: true, allowZip: false, useStableLink: true, expiry: '1h' },
  };
  await withPage({ dist, prefs, answers: { autostart_enabled: { ok: true } } }, async ({ page, fake }) => {
    assert.deepEqual(await fake.calls(), [
      ...EVENTS.map((event) => ({ name: 'listen', args: { event } })),
      { name: 'load_prefs', args: {} },
      { name: 'sync_ui_language', args: { language: 'de' } },
      { name: 'autostart_enabled', args: {} },
    ]);
    assert.deepEqual(await page.evaluate(() => {
      const on = (id) => document.getElementById(id).checked;
      return [document.getElementById('mode').value, on('lan'), on('zip'), on('stable'), on('autostart'),
        on('code-enable'), on('uploads'), document.getElementById('code').value,
        document.getElementById('code-input-row').hidden];
    }), ['website', true, false, true, true, false, false, '', true]);
    assert.deepEqual(await seen(page, 'folder-text'), ['Fotos', true]);
    assert.equal(await page.getAttribute('#folder-text', 'title'), prefs.lastRoot);
    assert.deepEqual(await page.evaluate(() => [document.getElementById('onboarding').hidden,
      document.getElementById('open-folder').hidden, document.getElementById('start').disabled]), [true, false, false]);
    assert.deepEqual(await seen(page, 'status-line'), [locales.de['status.idle'], true]);
    assert.equal(await page.getAttribute('html', 'lang'), 'de');
  });
});

test('load: prefs without options keep the form as the page has it; ZIP stays on unless false', async () => {
  for (const [options, zip] of [[undefined, true], [null, true], [{ allowZip: null }, true], [{ allowZip: false }, false]]) {
    await withPage({ dist, prefs: { options } }, async ({ page }) => {
      assert.deepEqual(await page.evaluate(() => [document.getElementById('mode').value,
        document.getElementById('zip').checked]), ['folder', zip], JSON.stringify(options));
    });
  }
});

test('load failures: the status line says so, later steps are skipped, nothing retries', async () => {
  const cases = [
    // what fails, texts in force, whether autostart was asked
    ['load_prefs', { load_prefs: { error: 'disk on fire' } }, '拖入或选择一个文件夹', en['status.failed'], false],
    ['autostart_enabled', { autostart_enabled: { error: 'no reg' } }, locales.fr['folder.placeholder'], locales.fr['status.failed'], true],
    ['load_prefs answers junk', { load_prefs: { ok: 17 } }, en['folder.placeholder'], en['status.idle'], true],
  ];
  for (const [label, answers, folderText, status, askedAutostart] of cases) {
    await withPage({ dist, prefs: { uiLanguage: 'fr', lastRoot: '/srv/x' }, answers }, async ({ page, fake }) => {
      const names = (await fake.calls()).map((call) => call.name).filter((name) => name !== 'listen');
      assert.equal(names.includes('autostart_enabled'), askedAutostart, label);
      assert.equal(await page.textContent('#status-line'), status, label);
      // The last folder comes after the autostart answer: a failed load never chose it.
      assert.equal(await page.textContent('#folder-text'), folderText, label);
      assert.equal(await page.evaluate(() => document.getElementById('start').disabled), true, label);
    });
  }
});

test('load without any back end shows the failed status over the initial texts', async () => {
  await withPage({ dist, absent: true }, async ({ page }) => {
    assert.equal(await page.textContent('#status-line'), en['status.failed']);
    assert.equal(await page.textContent('#start'), '开始分享');
  });
});

// Tag as the system or the preferences give it → the code the page applies.
const TAGS = [
  ['en-GB', 'en'], ['pt-PT', 'pt-BR'], ['pt', 'pt-BR'], ['zh-TW', 'zh-Hant'], ['zh_HK', 'zh-Hant'], ['zh-MO', 'zh-Hant'],
  ['zh-Hant', 'zh-Hant'], ['zh-SG', 'zh-Hans'], ['zh-CN', 'zh-Hans'], ['zh', 'zh-Hans'], ['zh-MY', 'zh-Hans'],
  ['zh-Hant-TW', 'zh-Hans'], ['es-419', 'es'], ['nb-NO', 'en'], ['de_AT', 'de'], ['SV', 'sv'], ['uk-UA', 'uk'],
  ['xx', 'en'], ['constructor', 'en'], ['__proto__', 'en'], ['-', 'en'],
];

test('normalizeUiLanguage: every tag lands on a table code and the page takes its texts', async () => {
  await withPage({ dist }, async ({ page, fake }) => {
    for (const [tag, code] of TAGS) {
      await fake.reloadWith({ load_prefs: { ok: { uiLanguage: tag } } });
      assert.deepEqual([tag, await page.getAttribute('html', 'lang'), await page.textContent('#start')],
        [tag, code, locales[code]['btn.start']]);
    }
  });
});

test('an empty or missing saved language follows the system tag (zh-TW here)', async () => {
  for (const uiLanguage of [null, '', undefined]) {
    await withPage({ dist, locale: 'zh-TW', prefs: { uiLanguage } }, async ({ page, fake }) => {
      assert.equal(await page.getAttribute('html', 'lang'), 'zh-Hant');
      assert.deepEqual((await fake.calls('sync_ui_language')).map((call) => call.args), [{ language: 'zh-Hant' }]);
      assert.equal(await page.inputValue('#lang'), '');
    });
  }
});

test('language menu: system entry plus 21 native names; picking applies, syncs and stores', async () => {
  await withPage({ dist, locale: 'de-CH', prefs: { uiLanguage: 'ja' } }, async ({ page, fake }) => {
    const entries = await page.$$eval('#lang option', (options) => options.map((o) => [o.value, o.textContent]));
    assert.deepEqual(entries, [['', '🌐 Deutsch'], ['en', 'English'], ['zh-Hans', '中文（简体）'], ['zh-Hant', '中文（繁體）'],
      ['ja', '日本語'], ['ko', '한국어'], ['de', 'Deutsch'], ['fr', 'Français'], ['nl', 'Nederlands'], ['it', 'Italiano'],
      ['es', 'Español'], ['pt-BR', 'Português (Brasil)'], ['pl', 'Polski'], ['cs', 'Čeština'], ['ru', 'Русский'],
      ['uk', 'Українська'], ['tr', 'Türkçe'], ['vi', 'Tiếng Việt'], ['th', 'ไทย'], ['id', 'Bahasa Indonesia'],
      ['hi', 'हिन्दी'], ['sv', 'Svenska']]);
    assert.equal(await page.inputValue('#lang'), 'ja');

    await page.selectOption('#lang', 'ko');
    await page.selectOption('#lang', '');
    const calls = (await fake.calls()).filter((call) => /_ui_language$/.test(call.name)).map((c) => [c.name, c.args.language]);
    assert.deepEqual(calls, [['sync_ui_language', 'ja'], ['sync_ui_language', 'ko'], ['set_ui_language', 'ko'],
      ['sync_ui_language', 'de'], ['set_ui_language', null]]);
    assert.equal(await page.getAttribute('html', 'lang'), 'de');
    // Every keyed element now shows the German text.
    assert.deepEqual(await page.$$eval('[data-i18n]', (els) => els.filter((e) => e.id !== 'status-line')
      .map((e) => [e.dataset.i18n, e.textContent])), await page.$$eval('[data-i18n]', (els, de) => els
      .filter((e) => e.id !== 'status-line').map((e) => [e.dataset.i18n, de[e.dataset.i18n]]), locales.de));
  });
});

test('a saved language the table lacks selects the system entry and shows English', async () => {
  await withPage({ dist, locale: 'fr-FR', prefs: { uiLanguage: 'tlh' } }, async ({ page, fake }) => {
    assert.equal(await page.inputValue('#lang'), '');
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
    assert.equal(await page.textContent('#lang option'), '🌐 Français');
    assert.deepEqual((await fake.calls('sync_ui_language')).map((call) => call.args.language), ['en']);
  });
});

test('failures of sync_ui_language and set_ui_language change nothing visible', async () => {
  const answers = { sync_ui_language: { error: 'tray gone' }, set_ui_language: { error: 'disk full' } };
  await withPage({ dist, answers }, async ({ page, errors }) => {
    await page.selectOption('#lang', 'it');
    assert.equal(await page.textContent('#status-line'), locales.it['status.idle']);
    assert.equal(await page.isHidden('#error'), true);
    assert.deepEqual(errors, []);
  });
});
