// Folder, options, Start and Stop: the views they lead to, with the page's clock under control.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { SHARE, SVG, closeBrowser, distDir, en, locales, seen, visible, withPage } from './owner_harness.mjs';

const dist = distDir();
after(closeBrowser);

const shown = (page, ids) => page.evaluate((list) => list.filter((id) => document.getElementById(id).checkVisibility()), ids);
const VIEW_PARTS = ['onboarding', 'open-folder', 'busy', 'error', 'start', 'stop', 'summary', 'result', 'countdown',
  'lan-row', 'notice', 'upload-count'];

test('folder by dialog: a path is chosen, null or a failure change nothing', async () => {
  await withPage({ dist, answers: { choose_folder: { ok: null } } }, async ({ page, fake, click }) => {
    await click('pick');
    assert.deepEqual(await shown(page, VIEW_PARTS), ['onboarding', 'start']);
    assert.equal(await page.evaluate(() => document.getElementById('start').disabled), true);
    await fake.setAnswer('choose_folder', { ok: 'C:\\' });
    await click('pick');
    assert.deepEqual(await seen(page, 'folder-text'), ['C:', true]);
    assert.deepEqual(await shown(page, VIEW_PARTS), ['open-folder', 'start']);
    assert.equal(await page.evaluate(() => document.getElementById('folder-text').classList.contains('has-path')), true);
    await fake.setAnswer('choose_folder', { error: 'channel closed' });
    await click('pick');
    await fake.setAnswer('choose_folder', { ok: '/home/ana/trip//' });
    await click('pick');
    assert.deepEqual([await page.textContent('#folder-text'), await page.getAttribute('#folder-text', 'title')],
      ['trip', '/home/ana/trip//']);
    await click('open-folder');
    assert.deepEqual((await fake.calls('reveal_folder')).map((c) => c.args), [{ path: '/home/ana/trip//' }]);
  });
});

test('drag and drop: counter, first path only, a file shows the drop message for 2500 ms', async () => {
  await withPage({ dist, answers: { path_is_dir: { ok: false } } }, async ({ page, fake }) => {
    const dragging = () => page.evaluate(() => document.body.classList.contains('dragging'));
    const enter = { paths: ['/a'], position: { x: 3, y: 4 } };
    await fake.emit('window://drag-enter', enter);
    await fake.emit('window://drag-enter', enter);
    await fake.emit('window://drag-over', { position: { x: 9, y: 9 } });
    await fake.emit('window://drag-leave', null);
    assert.equal(await dragging(), true, 'two entries, one leave');
    await fake.emit('window://drag-leave', null);
    await fake.emit('window://drag-leave', null);
    assert.equal(await dragging(), false);
    await fake.emit('window://drag-enter', enter);
    assert.equal(await dragging(), true, 'the counter never went below 0');

    await fake.emit('window://drag-drop', { paths: ['/home/ana/notes.txt', '/home/ana/folder'], position: { x: 1, y: 1 } });
    assert.equal(await dragging(), false);
    assert.deepEqual((await fake.calls('path_is_dir')).map((c) => c.args), [{ path: '/home/ana/notes.txt' }]);
    assert.equal(await page.textContent('#status-line'), en['err.dropfolder']);
    await page.clock.runFor(2499);
    assert.equal(await page.textContent('#status-line'), en['err.dropfolder']);
    await page.clock.runFor(1);
    assert.equal(await page.textContent('#status-line'), en['status.idle']);
    assert.equal(await visible(page, 'onboarding'), true, 'the folder stays unchosen');

    await fake.emit('window://drag-enter', enter);
    await fake.emit('window://drag-drop', { paths: [], position: { x: 1, y: 1 } });
    assert.equal(await dragging(), false, 'a drop clears the highlight even without paths');
    await fake.setAnswer('path_is_dir', { ok: true });
    await fake.emit('window://drag-drop', { paths: ['/srv/photos'], position: { x: 1, y: 1 } });
    assert.deepEqual(await seen(page, 'folder-text'), ['photos', true]);
    assert.equal((await fake.calls('path_is_dir')).length, 2);
  });
});

test('options: the code row, the code as typed, expiry always manual; autostart reverts on failure', async () => {
  const answers = { choose_folder: { ok: '/srv/a' }, start_share: { error: { kind: 'unknown', message: 'bad code' } },
    set_auto_start_sharing: { error: 'denied' } };
  await withPage({ dist, answers }, async ({ page, fake, click }) => {
    await click('pick');
    await click('code-enable');
    assert.equal(await visible(page, 'code-input-row'), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'code');
    await page.keyboard.type(' 12 34 5');
    await click('lan');
    await click('zip');
    await click('uploads');
    await page.selectOption('#mode', 'website');
    await click('start');
    await click('code-enable');
    assert.equal(await visible(page, 'code-input-row'), false);
    await click('stable');
    await click('start');
    const options = (await fake.calls('start_share')).map((c) => c.args);
    assert.deepEqual(options, [
      { path: '/srv/a', options: { mode: 'website', requireAccessCode: true, accessCode: ' 12 34', allowUploads: true,
        allowLanAccess: true, allowZip: false, useStableLink: false, expiry: 'manual' } },
      { path: '/srv/a', options: { mode: 'website', requireAccessCode: false, accessCode: null, allowUploads: true,
        allowLanAccess: true, allowZip: false, useStableLink: true, expiry: 'manual' } },
    ]);
    assert.equal(await page.inputValue('#code'), ' 12 34', 'switching off keeps the typed code');

    await click('autostart');
    assert.deepEqual((await fake.calls('set_auto_start_sharing')).map((c) => c.args), [{ enabled: true }]);
    assert.equal(await page.isChecked('#autostart'), false);
    await fake.setAnswer('set_auto_start_sharing', { ok: true });
    await click('autostart');
    assert.equal(await page.isChecked('#autostart'), true);
  });
});

test('start: busy line and ticker, then the sharing view with link, LAN row, label, QR and notices', async () => {
  const share = { ...SHARE, lanUrl: 'http://192.168.1.9:5000/', tunnelReady: false, notice: 'stable link failed' };
  const answers = { choose_folder: { ok: '/srv/a' }, start_share: { hold: true }, path_is_dir: { ok: true } };
  await withPage({ dist, answers }, async ({ page, fake, click }) => {
    await click('pick');
    await click('start');
    assert.deepEqual(await shown(page, VIEW_PARTS), ['open-folder', 'busy', 'start']);
    assert.deepEqual([await page.textContent('#start'), await page.isDisabled('#start')], [en['btn.launching'], true]);
    assert.deepEqual([await page.textContent('#busy-text'), await page.textContent('#status-line')],
      [en['busy.starting'], en['status.tunnel']]);
    await page.clock.runFor(4000);
    assert.equal(await page.textContent('#busy-text'), en['busy.starting']);
    await page.clock.runFor(1000);
    assert.equal(await page.textContent('#busy-text'), 'Waiting 5s, still trying…');
    await page.selectOption('#lang', 'de');
    assert.deepEqual([await page.textContent('#start'), await page.isDisabled('#start'), await page.textContent('#status-line')],
      [locales.de['btn.start'], true, locales.de['status.idle']], 'keyed elements and the status key are rewritten');
    await fake.emit('window://drag-drop', { paths: ['/srv/b'], position: { x: 1, y: 1 } });
    await fake.emit('share://stopped', null);
    assert.equal(await page.isDisabled('#start'), true, 'a new folder or a stop during the start keeps Start disabled');
    await page.clock.runFor(1000);
    assert.equal(await page.textContent('#busy-text'), locales.de['busy.elapsed'].replace('{n}', '6'));
    await page.selectOption('#lang', 'en');

    await fake.settle('start_share', { ok: share });
    assert.deepEqual(await shown(page, VIEW_PARTS), ['open-folder', 'stop', 'result', 'countdown', 'lan-row', 'notice']);
    assert.deepEqual(await page.evaluate(() => ['url', 'lan-url', 'link-label', 'countdown', 'notice', 'status-line']
      .map((id) => document.getElementById(id).textContent)),
    [share.url, share.lanUrl, en['link.public'], en['countdown.manual'], `stable link failed ${en['notice.tunnel']}`,
      en['status.sharing']]);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#qr svg > path').length), 1);
    await page.clock.runFor(10000);
    assert.equal(await visible(page, 'busy'), false, 'the ticker stopped with the answer');
  });
});

test('start answers: link label and notice by flags, LAN row only with a LAN link, QR missing or foreign', async () => {
  const cases = [
    [{ stable: true, public: true }, en['opt.stable'], false],
    [{ public: true, lanUrl: '' }, en['link.public'], false],
    [{ public: false, lanUrl: 'http://10.0.0.1:1/' }, en['link.lan'], true],
  ];
  await withPage({ dist, answers: { choose_folder: { ok: '/srv/a' } } }, async ({ page, fake, click }) => {
    await click('pick');
    for (const [fields, label, lanRow] of cases) {
      await fake.setAnswer('start_share', { ok: { ...SHARE, ...fields } });
      await fake.emit('share://stopped', null);
      await click('start');
      assert.deepEqual([await page.textContent('#link-label'), await visible(page, 'lan-row'), await visible(page, 'notice')],
        [label, lanRow, false], JSON.stringify(fields));
    }
    for (const qrSvg of [undefined, null, 42, '<img src=x onerror="window.pwned=1">', '<svg><script>window.pwned=1</script></svg>',
      `<svg xmlns="http://www.w3.org/2000/svg"><foreignObject><p>x</p></foreignObject><rect width="5" fill="url(#a)" onclick="x()"/></svg>`]) {
      await fake.setAnswer('start_share', { ok: { ...SHARE, qrSvg } });
      await fake.emit('share://stopped', null);
      await click('start');
      assert.equal(await visible(page, 'result'), true);
      const inside = await page.evaluate(() => document.getElementById('qr').innerHTML);
      assert.ok(inside === '' || /^<svg><rect width="5"><\/rect><\/svg>$/.test(inside), inside);
    }
    assert.equal(await page.evaluate(() => window.pwned), undefined);
  });
});

// A throttled start has stopped its server: nothing is served, on the LAN or anywhere, and the box
// must not say otherwise in any language (the 18 others carry the English text).
test('a throttled start says only that Cloudflare throttled and to wait', async () => {
  const details = '无法建立公网隧道：Cloudflare 暂时限制了新建隧道的频率，请等 1–2 分钟后再试。';
  const cases = [
    ['en', 'Cloudflare throttled new tunnels — wait a minute or two and retry.'],
    ['zh-Hans', 'Cloudflare 暂时限制了新隧道的创建——请等一两分钟再试。'],
    ['zh-Hant', 'Cloudflare 暫時限制了新通道的建立——請等一兩分鐘再試。'],
    ['fr', 'Cloudflare throttled new tunnels — wait a minute or two and retry.'],
  ];
  for (const [uiLanguage, title] of cases) {
    const answers = { choose_folder: { ok: '/srv/a' }, start_share: { error: { kind: 'throttled', message: details } } };
    await withPage({ dist, prefs: { uiLanguage }, answers }, async ({ page, click }) => {
      await click('pick');
      await click('start');
      const [text, isShown] = await seen(page, 'error');
      assert.deepEqual([text, isShown], [`${title}\n\n${details}`, true], uiLanguage);
      assert.doesNotMatch(text, /LAN|局域网|區域網路/, uiLanguage);
    });
  }
});

test('start failures: kind title, an empty line, the details; busy cleared and Start usable', async () => {
  const cases = [
    [{ kind: 'throttled', message: 'rate limited' }, `${en['err.throttled']}\n\nrate limited`],
    [{ kind: 'helper', message: 'no helper' }, `${en['err.helper']}\n\nno helper`],
    [{ kind: 'martian', message: 'odd' }, `${en['err.unknown']}\n\nodd`],
    [{ kind: '', message: '' }, `${en['err.unknown']}\n\n{"kind":"","message":""}`],
    [{ kind: 'toString' }, `${en['err.unknown']}\n\n{"kind":"toString"}`],
    ['plain text failure', `${en['err.unknown']}\n\nplain text failure`],
    [null, `${en['err.unknown']}\n\nnull`],
  ];
  await withPage({ dist, answers: { choose_folder: { ok: '/srv/a' } } }, async ({ page, fake, click }) => {
    await click('pick');
    for (const [error, shownText] of cases) {
      await fake.setAnswer('start_share', { error });
      await click('start');
      assert.deepEqual(await seen(page, 'error'), [shownText, true], JSON.stringify(error));
      assert.deepEqual(await shown(page, VIEW_PARTS), ['open-folder', 'error', 'start']);
      assert.deepEqual([await page.textContent('#start'), await page.isDisabled('#start'), await page.textContent('#status-line')],
        [en['btn.start'], false, en['status.failed']]);
    }
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('error')).whiteSpace), 'pre-wrap');
  });
});

test('stop: reset, then the recap; durations in seconds below 90 s, else minutes rounded half up', async () => {
  const cases = [[89, 'Lasted 89s'], [90, 'Lasted 2 min'], [149, 'Lasted 2 min'], [150, 'Lasted 3 min'],
    [undefined, 'Lasted 0s'], [0, 'Lasted 0s'], [3600, 'Lasted 60 min'], ['x', 'Lasted 0s']];
  await withPage({ dist, answers: { choose_folder: { ok: '/srv/a' } } }, async ({ page, fake, click }) => {
    await click('pick');
    for (const [durationSecs, line] of cases) {
      await click('start');
      await fake.setAnswer('stop_share', { ok: { views: 3, downloads: 2, zips: 1, uploads: 7, durationSecs } });
      await click('stop');
      assert.deepEqual(await page.evaluate(() => ['summary-line', 'summary-duration']
        .map((id) => document.getElementById(id).textContent)), ['3 views · 2 downloads · 1 zips · 7 uploads', line]);
      assert.deepEqual(await shown(page, VIEW_PARTS), ['open-folder', 'start', 'summary']);
      assert.equal(await page.textContent('#status-line'), en['status.idle']);
    }
    await click('start');
    assert.equal(await visible(page, 'summary'), false, 'a new share hides the old recap');
    await fake.setAnswer('stop_share', { ok: null });
    await click('stop');
    assert.deepEqual(await shown(page, VIEW_PARTS), ['open-folder', 'start']);
    await click('start');
    await fake.setAnswer('stop_share', { error: 'busy' });
    await click('stop');
    assert.deepEqual(await shown(page, VIEW_PARTS), ['open-folder', 'stop', 'result', 'countdown'], 'a failed stop keeps sharing');
  });
});

test('countdown: ticks from the answer, shows the remainder formatted, then ends', async () => {
  const cases = [[59, '0:59 left'], [3600, '1:00:00 left'], [86400, '24:00:00 left'], [0, en['countdown.manual']],
    [null, en['countdown.manual']], [-5, en['countdown.expired']], ['soon', en['countdown.manual']]];
  await withPage({ dist, answers: { choose_folder: { ok: '/srv/a' } } }, async ({ page, fake, click }) => {
    await click('pick');
    for (const [expiresInSeconds, first] of cases) {
      await fake.setAnswer('start_share', { ok: { ...SHARE, expiresInSeconds } });
      await click('start');
      assert.deepEqual(await seen(page, 'countdown'), [first, true], String(expiresInSeconds));
      await fake.emit('share://stopped', null);
    }
    await fake.setAnswer('start_share', { ok: { ...SHARE, expiresInSeconds: 61 } });
    await click('start');
    await page.clock.runFor(1000);
    assert.equal(await page.textContent('#countdown'), '1:00 left');
    await page.clock.runFor(60000);
    assert.equal(await page.textContent('#countdown'), en['countdown.expired']);
    await page.clock.runFor(5000);
    assert.equal(await page.textContent('#countdown'), en['countdown.expired']);
    await fake.emit('share://stopped', null);
    assert.equal(await visible(page, 'countdown'), false);
  });
});

test('formatCountdown and folder names as pure functions', async () => {
  const { formatCountdown, folderName } = await import('../../../web/src/format.js');
  for (const [input, output] of [[59, '0:59'], [60, '1:00'], [3599, '59:59'], [3600, '1:00:00'], [86400, '24:00:00'],
    [-1, '0:00'], ['abc', '0:00'], [NaN, '0:00'], [undefined, '0:00'], [61.9, '1:01'], ['125', '2:05'], [360000, '100:00:00']]) {
    assert.equal(formatCountdown(input), output, String(input));
  }
  for (const [input, output] of [['C:\\', 'C:'], ['/srv/a/b/', 'b'], ['D:\\Fotos\\2024', '2024'], ['/', '/'], ['x', 'x']]) {
    assert.equal(folderName(input), output, input);
  }
});

// The result card starts below the fold at both window sizes; a start and a new link bring it in.
test('the result card is scrolled into view by a start and by a reconnect with a new link', async () => {
  const share = { ...SHARE, lanUrl: 'http://192.168.1.9:5000/', notice: 'stable link failed' };
  for (const viewport of [{ width: 460, height: 640 }, { width: 420, height: 560 }]) {
    const answers = { choose_folder: { ok: '/srv/a' }, start_share: { ok: share }, stop_share: { ok: { views: 1 } } };
    await withPage({ dist, viewport, answers }, async ({ page, fake, click }) => {
      const size = `${viewport.width}x${viewport.height}`;
      // Whether the whole card lies inside the scrolling column's visible part.
      const inView = () => page.evaluate(() => {
        const column = document.querySelector('.main').getBoundingClientRect();
        const card = document.getElementById('result').getBoundingClientRect();
        return card.height > 0 && card.top >= column.top - 0.5 && card.bottom <= column.bottom + 0.5;
      });
      const toTop = () => page.evaluate(() => { document.querySelector('.main').scrollTop = 0; });
      await click('pick');
      await click('start');
      assert.equal(await inView(), true, `${size}: after the first start`);
      await click('stop');
      await toTop();
      await click('start');
      assert.equal(await inView(), true, `${size}: after a start from the recap`);
      await toTop();
      assert.equal(await inView(), false, `${size}: the card starts below the fold`);
      await fake.emit('share://reconnected', { url: share.url, qrSvg: SVG });
      assert.equal(await inView(), false, `${size}: the same link leaves the column where the owner put it`);
      await fake.emit('share://reconnected', { url: 'https://new-link-7.trycloudflare.com/', qrSvg: SVG });
      assert.equal(await inView(), true, `${size}: after a reconnect with a new link`);
    });
  }
});
