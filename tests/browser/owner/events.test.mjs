// The back end's events in every view, the copy/open/save buttons, and payloads that are
// missing, wrong or hostile.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { SHARE, SVG, closeBrowser, distDir, en, seen, visible, withPage } from './owner_harness.mjs';

const dist = distDir();
after(closeBrowser);

const PARTS = ['onboarding', 'open-folder', 'busy', 'error', 'start', 'stop', 'summary', 'result', 'countdown',
  'lan-row', 'notice', 'upload-count'];
const TEXTS = ['status-line', 'error', 'notice', 'url', 'upload-count', 'summary-line', 'summary-duration'];
const STATS = { views: 5, downloads: 4, zips: 3, uploads: 2, durationSecs: 30 };
const NEW_URL = 'https://new-link-7.trycloudflare.com/';

const snapshot = (page) => page.evaluate(([parts, texts]) => ({
  hidden: Object.fromEntries(parts.map((id) => [id, document.getElementById(id).hidden])),
  text: Object.fromEntries(texts.map((id) => [id, document.getElementById(id).textContent])),
  qr: document.querySelectorAll('#qr svg path').length,
}), [PARTS, TEXTS]);

// How each view is reached from a fresh page whose folder dialog answers /srv/a.
const VIEWS = {
  'idle, no folder': async () => {},
  'idle, folder chosen': async ({ click }) => click('pick'),
  busy: async ({ click, fake }) => {
    await click('pick');
    await fake.setAnswer('start_share', { hold: true });
    await click('start');
  },
  sharing: async ({ click }) => {
    await click('pick');
    await click('start');
  },
  'failed start': async ({ click, fake }) => {
    await click('pick');
    await fake.setAnswer('start_share', { error: { kind: 'port', message: 'in use' } });
    await click('start');
  },
  'tunnel lost': async (session) => {
    await VIEWS.sharing(session);
    await session.fake.emit('share://tunnel-lost', null);
  },
  recap: async (session) => {
    await VIEWS.sharing(session);
    await session.fake.setAnswer('stop_share', { ok: STATS });
    await session.click('stop');
  },
};
const hasShare = (view) => view === 'sharing' || view === 'tunnel lost';

// The event table: what each event does to the page, whatever the view.
function reset(s) {
  for (const id of ['countdown', 'upload-count', 'lan-row', 'result', 'stop', 'notice']) s.hidden[id] = true;
  s.hidden.start = false;
  s.text['status-line'] = en['status.idle'];
  if (s.text.error === en['err.tunnelLost']) s.hidden.error = true;
}
function recap(s) {
  s.hidden.summary = false;
  s.text['summary-line'] = '5 views · 4 downloads · 3 zips · 2 uploads';
  s.text['summary-duration'] = 'Lasted 30s';
}
const EVENTS = [
  ['share://stopped', STATS, (s) => { reset(s); recap(s); }],
  ['share://folder-gone', STATS, (s) => {
    reset(s);
    recap(s);
    s.hidden.error = false;
    s.text.error = en['notice.folderGone'];
  }],
  ['share://upload', { name: 'a.txt', size: 3, path: '_uploads/a.txt', count: 4 }, (s) => {
    s.hidden['upload-count'] = false;
    s.text['upload-count'] = 'Received 4 upload(s) · latest: a.txt';
  }],
  ['share://reconnecting', null, (s) => {
    s.hidden.notice = false;
    s.text.notice = en['notice.reconnecting'];
  }],
  ['share://reconnected', { qrSvg: SVG, url: NEW_URL }, (s) => {
    s.text.url = NEW_URL;
    s.qr = 1;
    s.hidden.notice = true;
    s.hidden.error = true;
    s.text['status-line'] = en['status.sharing'];
  }],
  ['share://tunnel-lost', null, (s) => {
    s.hidden.notice = true;
    s.hidden.error = false;
    s.text.error = en['err.tunnelLost'];
    s.text['status-line'] = en['status.failed'];
  }],
  ['menu://copy-link', null, () => {}],
];

test('the seven events in every view', async () => {
  await withPage({ dist, answers: { choose_folder: { ok: '/srv/a' } } }, async (session) => {
    const { page, fake } = session;
    for (const [view, reach] of Object.entries(VIEWS)) {
      for (const [event, payload, change] of EVENTS) {
        await fake.reloadWith({});
        await reach(session);
        const expected = await snapshot(page);
        change(expected);
        await fake.emit(event, payload);
        assert.deepEqual(await snapshot(page), expected, `${view} + ${event}`);
        if (event === 'menu://copy-link') {
          assert.deepEqual(await fake.clipboard(), hasShare(view) ? [SHARE.url] : [], view);
        }
      }
    }
  });
});

// Once nothing is shared, "LAN sharing still works" is no longer true; any other error stays.
test('the end of a share takes down the tunnel-lost box, and only that one', async () => {
  const answers = { choose_folder: { ok: '/srv/a' }, stop_share: { ok: STATS }, reveal_folder: { error: 'folder gone' } };
  const cases = [
    ['tunnel lost, Stop', ['tunnel-lost'], 'stop', null],
    ['tunnel lost, stopped from the tray', ['tunnel-lost'], 'stopped', null],
    ['open-folder failure, Stop', ['reveal'], 'stop', 'folder gone'],
    ['tunnel lost, then an open-folder failure, Stop', ['tunnel-lost', 'reveal'], 'stop', 'folder gone'],
    ['tunnel lost, then reconnecting, Stop', ['tunnel-lost', 'reconnecting'], 'stop', null],
  ];
  await withPage({ dist, answers }, async (session) => {
    const { page, fake, click } = session;
    for (const [name, before, end, error] of cases) {
      await fake.reloadWith({});
      await VIEWS.sharing(session);
      for (const step of before) {
        if (step === 'reveal') await click('open-folder');
        else await fake.emit(`share://${step}`, null);
      }
      if (end === 'stop') await click('stop');
      else await fake.emit('share://stopped', STATS);
      assert.deepEqual([await visible(page, 'summary'), await page.textContent('#status-line')], [true, en['status.idle']], name);
      const box = await seen(page, 'error');
      assert.deepEqual(box[1] ? box[0] : null, error, name);
    }
  });
});

test('reconnected: the new link is what Copy, Open and Save QR use', async () => {
  await withPage({ dist, answers: { choose_folder: { ok: '/srv/a' }, save_qr_png: { ok: '/dl/qr.png' } } }, async (session) => {
    const { page, fake, click } = session;
    await VIEWS.sharing(session);
    await fake.emit('share://reconnected', { url: NEW_URL, qrSvg: null });
    assert.equal(await page.evaluate(() => document.querySelectorAll('#qr svg').length), 1, 'a null QR keeps the old one');
    await click('copy');
    await click('open');
    await click('save-qr');
    assert.deepEqual(await fake.clipboard(), [NEW_URL]);
    assert.deepEqual((await fake.calls()).filter((c) => ['openUrl', 'save_qr_png'].includes(c.name)).map((c) => c.args),
      [{ url: NEW_URL }, { url: NEW_URL }]);
  });
});

test('copy buttons: texts, the copied label for 1200 ms, nothing without a share or LAN link', async () => {
  const share = { ...SHARE, protected: true, lanUrl: 'http://192.168.0.4:8080/' };
  await withPage({ dist, answers: { choose_folder: { ok: '/srv/a' }, start_share: { ok: share } } }, async (session) => {
    const { page, fake, click } = session;
    await page.evaluate(() => document.querySelectorAll('#copy, #copy-msg, #copy-lan').forEach((b) => b.click()));
    assert.deepEqual(await fake.clipboard(), [], 'no share yet');
    await click('pick');
    await click('code-enable');
    await page.fill('#code', ' 4821 ');
    await click('start');
    const message = `Here's the folder — open the link to browse and download: ${share.url}`;
    await click('copy');
    assert.equal(await page.textContent('#copy'), en['btn.copied']);
    await page.clock.runFor(1199);
    assert.equal(await page.textContent('#copy'), en['btn.copied']);
    await page.clock.runFor(1);
    assert.equal(await page.textContent('#copy'), en['btn.copy']);
    await click('copy-msg');
    await page.fill('#code', '999');
    await click('copy-msg');
    await page.fill('#code', '   ');
    await click('copy-msg');
    await page.fill('#code', '1');
    await click('code-enable');
    await click('copy-msg');
    await click('copy-lan');
    assert.deepEqual(await fake.clipboard(), [share.url, `${message}\nAccess code: 4821`, `${message}\nAccess code: 999`,
      message, message, share.lanUrl]);
    await page.clock.runFor(1200);
    assert.equal(await page.textContent('#copy-msg'), en['btn.copyMessage']);

    await fake.setAnswer('start_share', { ok: { ...share, protected: false, lanUrl: null } });
    await fake.emit('share://stopped', null);
    await click('code-enable');
    await click('start');
    await page.evaluate(() => document.getElementById('copy-lan').click());
    await click('copy-msg');
    assert.deepEqual((await fake.clipboard()).slice(6), [message], 'no LAN copy; no code for an unprotected share');

    await fake.setAnswer('writeClipboard', { error: 'no clipboard' });
    await page.clock.runFor(1200);
    await click('copy');
    assert.equal(await page.textContent('#copy'), en['btn.copy'], 'a failed write keeps the label');
  });
});

test('open, save QR, open folder and log: their calls and how failures show', async () => {
  const answers = { choose_folder: { ok: '/srv/gone' }, save_qr_png: { ok: '/home/a/Downloads/vantorel-qr.png' },
    reveal: { error: 'no file manager' }, reveal_folder: { error: '这个文件夹不存在或无法访问。' }, open_log: { error: 'no explorer' },
    openUrl: { error: 'refused' } };
  await withPage({ dist, answers }, async (session) => {
    const { page, fake, click } = session;
    await VIEWS.sharing(session);
    await fake.emit('share://reconnecting', null);
    await click('open');
    await click('save-qr');
    assert.deepEqual(await seen(page, 'notice'), [`${en['notice.qrSaved']} /home/a/Downloads/vantorel-qr.png`, true]);
    assert.deepEqual((await fake.calls('reveal')).map((c) => c.args), [{ path: '/home/a/Downloads/vantorel-qr.png' }]);
    assert.equal(await visible(page, 'error'), false, 'failed open and reveal show nothing');
    await click('open-folder');
    assert.deepEqual(await seen(page, 'error'), ['这个文件夹不存在或无法访问。', true]);
    await click('open-log');
    assert.deepEqual(await seen(page, 'error'), ['no explorer', true]);
    await fake.setAnswer('save_qr_png', { error: 'disk full' });
    await click('save-qr');
    assert.deepEqual(await seen(page, 'error'), ['disk full', true]);
  });
});

test('bad payloads: missing, null or wrong-typed fields never break the page', async () => {
  const junk = [undefined, null, 0, 'text', [], {}, { paths: 'x' }, { paths: [null] }, { url: 7, qrSvg: {} },
    { name: 5, count: '3' }, { name: null, count: null }, { views: 'a', durationSecs: -3 }, { url: '' }];
  await withPage({ dist, answers: { choose_folder: { ok: '/srv/a' } } }, async (session) => {
    const { page, fake, errors } = session;
    await VIEWS.sharing(session);
    for (const [event] of [...EVENTS, ['window://drag-enter'], ['window://drag-over'], ['window://drag-leave'], ['window://drag-drop']]) {
      if (/stopped|folder-gone/.test(event)) continue;
      for (const payload of junk) await fake.emit(event, payload);
    }
    assert.deepEqual(errors, []);
    assert.equal(await page.textContent('#url'), SHARE.url, 'no reconnect without a usable url');
    assert.equal(await page.textContent('#upload-count'), 'Received ? upload(s) · latest: ');
    assert.equal((await fake.calls('path_is_dir')).length, 0);
    for (const payload of junk) await fake.emit('share://stopped', payload);
    assert.equal(await page.textContent('#summary-line'), '0 views · 0 downloads · 0 zips · 0 uploads');
    assert.equal(await page.textContent('#summary-duration'), 'Lasted 0s');
    assert.deepEqual(errors, []);
  });
});

test('upload names are text: markup, placeholders, $-patterns and an enormous name', async () => {
  const names = ['<img src=x onerror="window.pwned=1"><b>bold</b>', '{n} {name} $& $1 $$', `${'長'.repeat(200000)}.txt`];
  await withPage({ dist, answers: { choose_folder: { ok: '/srv/a' } } }, async (session) => {
    const { page, fake } = session;
    await VIEWS.sharing(session);
    for (const [index, name] of names.entries()) {
      await fake.emit('share://upload', { name, size: 1, path: `_uploads/${index}`, count: index + 1 });
      assert.equal(await page.textContent('#upload-count'), `Received ${index + 1} upload(s) · latest: ${name}`);
      assert.equal(await page.evaluate(() => document.getElementById('upload-count').children.length), 0);
    }
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    assert.deepEqual(await page.evaluate(() => {
      const line = document.getElementById('upload-count').getBoundingClientRect();
      return [line.height < 40, document.documentElement.scrollWidth <= innerWidth];
    }), [true, true], 'an enormous name stays on one cut line');
  });
});

test('a burst of 5,000 upload events ends showing the last one', async () => {
  await withPage({ dist, answers: { choose_folder: { ok: '/srv/a' } } }, async (session) => {
    const { page } = session;
    await VIEWS.sharing(session);
    // The page must not grow with the uploads (a row or a node kept per event); how long the burst
    // takes says more about the machine than the page, so that bound is a hang guard only.
    const [ms, grown] = await page.evaluate(() => {
      const nodes = () => document.getElementsByTagName('*').length;
      const before = nodes();
      const begin = performance.now();
      for (let i = 1; i <= 5000; i += 1) window.__fake.emit('share://upload', { name: `f${i}.bin`, size: i, path: `_uploads/f${i}.bin`, count: i });
      return [performance.now() - begin, nodes() - before];
    });
    assert.equal(await page.textContent('#upload-count'), 'Received 5000 upload(s) · latest: f5000.bin');
    assert.equal(grown, 0, 'the burst added elements to the page');
    assert.ok(ms < 60_000, `5,000 events took ${ms} ms`);
  });
});
