// The site driver's waits, on a small stand-in for the page: the driver script runs as the
// browser runs it (a classic script publishing globalThis.OrlentaSite), with its timers on
// Node's mock clock, so a 60-second limit is tested without waiting.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { afterEach, beforeEach, describe, it, mock } from 'node:test';
import vm from 'node:vm';

const SOURCE = fs.readFileSync(new URL('../../resources/bundled_extension/content/site_driver.js', import.meta.url), 'utf8');
const SHIPPED = JSON.parse(fs.readFileSync(new URL('../../resources/bundled_extension/site_profile.json', import.meta.url), 'utf8'));
// What a browser's selector engine refuses; the stand-in page refuses it the same way.
const UNPARSABLE = 'div[data-testid=';

class FakeTextArea {
  constructor() {
    this.value = '';
    this.isConnected = true;
  }
  getClientRects() {
    return [{}];
  }
  focus() {}
  select() {}
  dispatchEvent() {}
}

// A page whose elements are listed per selector of the driver's table; change() is what a
// MutationObserver would report.
function page(profile = SHIPPED) {
  const listed = new Map();
  const observers = new Set();
  const element = (extra = {}) => ({ isConnected: true, getClientRects: () => [{}], matches: () => false, textContent: '', ...extra });
  const document = {
    documentElement: {},
    querySelectorAll: (selector) => listed.get(selector) || [],
    querySelector: (selector) => (listed.get(selector) || [])[0] || null,
    execCommand: () => true,  // an editor that ignores input: the prompt never lands
    createDocumentFragment: () => ({
      querySelector: (selector) => {
        if (selector === UNPARSABLE) throw new SyntaxError(`'${selector}' is not a valid selector`);
        return null;
      },
    }),
  };
  class MutationObserver {
    constructor(callback) {
      this.callback = callback;
    }
    observe() {
      observers.add(this);
    }
    disconnect() {
      observers.delete(this);
    }
  }
  class DataTransfer {
    constructor() {
      const files = [];
      this.files = files;
      this.items = { add: (file) => files.push(file) };
    }
  }
  const sandbox = {
    document,
    window: { getSelection: () => ({ removeAllRanges() {}, addRange() {} }) },
    location: { href: 'https://www.doubao.com/chat/' },
    MutationObserver,
    DataTransfer,
    File,
    Event,
    InputEvent: Event,
    ClipboardEvent: Event,
    HTMLTextAreaElement: FakeTextArea,
    HTMLInputElement: class {},
    atob,
    Date,  // the mocked one, where a test mocks it
    setTimeout: (...args) => setTimeout(...args),
    clearTimeout: (id) => clearTimeout(id),
    setInterval: (...args) => setInterval(...args),
    clearInterval: (id) => clearInterval(id),
  };
  vm.runInNewContext(SOURCE, sandbox);
  const site = sandbox.OrlentaSite;
  site.use(profile);
  const S = site.SELECTORS;
  return {
    site,
    ops: site.operations,
    show(name, el = element()) {
      listed.set(S[name], [...(listed.get(S[name]) || []), el]);
      for (const observer of [...observers]) observer.callback([]);
      return el;
    },
    element,
    // A composer with an editor and a file input; nothing logged out.
    composer() {
      this.show('editor', new FakeTextArea());
      this.show('fileInput', element({ dispatchEvent: () => true }));
    },
  };
}

const file = (name, bytes) => ({ name, type: 'image/png', base64: Buffer.alloc(bytes, 7).toString('base64') });

describe('the site driver', () => {
  beforeEach(() => mock.timers.enable({ apis: ['setTimeout', 'setInterval'] }));
  afterEach(() => mock.timers.reset());

  // A login prompt can appear at any step; every wait must end in needs_login at once, not
  // run into its time limit and end in "error".
  const steps = [
    ['waiting for the page', (p) => p.ops.waitReady(), (p) => p.show('fileInput', p.element())],
    ['writing the prompt', (p) => p.ops.writePrompt('提示词'), (p) => p.composer()],
    ['uploading a file', (p) => p.ops.uploadFile(file('01.png', 2048)), (p) => p.composer()],
    ['waiting for the generate button', (p) => p.ops.clickGenerate(), () => {}],
    ['waiting for the generation', (p) => p.ops.waitGenerating([]), () => {}],
  ];
  for (const [name, run, setUp] of steps) {
    it(`ends ${name} with needs_login when a login prompt appears`, async () => {
      const p = page();
      setUp(p);
      let outcome = null;
      const step = run(p).then(
        (value) => ({ value }),
        (error) => ({ code: error.code, message: error.message }),
      );
      step.then((o) => {
        outcome = o;
      });
      await Promise.resolve();
      p.show('loginSign');
      for (let i = 0; i < 5 && !outcome; i += 1) await Promise.resolve();
      // Without the login check the step would only end at its limit, as a plain failure.
      mock.timers.tick(10 * 60 * 1000);
      const got = await step;
      assert.equal(got.code, 'needs_login', JSON.stringify(got));
      assert.match(got.message, /豆包要求登录/);
    });
  }

  it('gives a large file longer to upload', async () => {
    const { LIMITS, uploadLimitMs } = page().site;
    assert.equal(uploadLimitMs(2048), LIMITS.uploadMs + LIMITS.uploadMsPerMiB);
    assert.equal(uploadLimitMs(3 * 1048576), LIMITS.uploadMs + 3 * LIMITS.uploadMsPerMiB);
    assert.equal(uploadLimitMs(48 * 1048576), LIMITS.uploadMs + 48 * LIMITS.uploadMsPerMiB);

    const p = page();
    p.composer();
    let outcome = null;
    const upload = p.ops.uploadFile(file('分镜.png', 3 * 1048576)).catch((error) => error);
    upload.then((o) => {
      outcome = o;
    });
    mock.timers.tick(LIMITS.uploadMs + 1000);
    await Promise.resolve();
    assert.equal(outcome, null, 'the plain limit is not enough for 3 MiB');
    mock.timers.tick(3 * LIMITS.uploadMsPerMiB);
    const error = await upload;
    const seconds = (LIMITS.uploadMs + 3 * LIMITS.uploadMsPerMiB) / 1000;
    assert.equal(error.code, 'error');
    assert.match(error.message, new RegExp(`^上传 分镜.png 后 ${seconds} 秒内没有完成`));
  });

  it('finishes an upload once one more attachment is listed and none is busy', async () => {
    const p = page();
    p.composer();
    const upload = p.ops.uploadFile(file('01.png', 2048));
    const item = p.show('attachment', p.element({ matches: () => true }));
    item.matches = () => false;  // the busy mark goes
    p.show('editor', new FakeTextArea());  // any change of the page is looked at
    assert.equal(await upload, 1);
  });

  it('fails a step at once, naming the selector of the profile that does not parse', async () => {
    const selectors = { ...SHIPPED.selectors, fileInput: UNPARSABLE };
    const p = page({ ...SHIPPED, selectors });
    p.show('editor', new FakeTextArea());
    const error = await p.ops.waitReady().catch((e) => e);
    assert.equal(error.code, 'error');
    assert.match(error.message, /选择器 fileInput 无法解析：div\[data-testid=$/);
    // Without the check the wait would only end at its 30-second limit.
    const broken = page({ ...SHIPPED, selectors: { ...SHIPPED.selectors, loginSign: UNPARSABLE } });
    broken.composer();
    const upload = await broken.ops.uploadFile(file('01.png', 16)).catch((e) => e);
    assert.match(upload.message, /选择器 loginSign 无法解析/);
  });

  it('takes its limits from the profile it is given', async () => {
    const p = page({ ...SHIPPED, limits: { ...SHIPPED.limits, readyMs: 5000 } });
    const ready = p.ops.waitReady().catch((e) => e);
    mock.timers.tick(5000);
    assert.match((await ready).message, /^豆包页面 5 秒内没有出现提示词输入框/);
  });

  it('checks a page at rest: at once when the composer is there, after a quiet spell when it is not', async () => {
    mock.timers.reset();
    mock.timers.enable({ apis: ['setTimeout', 'setInterval', 'Date'] });
    const drawn = page();
    drawn.composer();
    assert.equal((await drawn.ops.settledCheck()).found.editor.count, 1);

    // A renamed editor: the page keeps drawing for a while, then rests without it.
    const renamed = page();
    renamed.show('fileInput', renamed.element());
    let settled = null;
    renamed.ops.settledCheck().then((value) => {
      settled = value;
    });
    mock.timers.tick(1500);
    renamed.show('attachment');  // still drawing
    mock.timers.tick(1500);
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
    assert.equal(settled, null, 'checked while the page was still changing');
    mock.timers.tick(1000);
    for (let i = 0; i < 5 && !settled; i += 1) await Promise.resolve();
    assert.ok(settled, 'not checked once the page rested');
    assert.deepEqual({ ...settled.found.editor }, { count: 0, shown: false, error: '' });
  });

  it('checks every selector of the profile against the page', () => {
    const p = page({ ...SHIPPED, selectors: { ...SHIPPED.selectors, generateButton: UNPARSABLE } });
    p.show('editor', new FakeTextArea());
    p.show('fileInput', p.element({ getClientRects: () => [] }));
    p.show('resultItem');
    p.show('resultItem');
    const { url, found } = p.ops.pageCheck();
    assert.equal(url, 'https://www.doubao.com/chat/');
    assert.deepEqual(Object.keys(found), Object.keys(SHIPPED.selectors));
    assert.deepEqual({ ...found.editor }, { count: 1, shown: true, error: '' });
    assert.deepEqual({ ...found.fileInput }, { count: 1, shown: false, error: '' });
    assert.deepEqual({ ...found.resultItem }, { count: 2, shown: true, error: '' });
    assert.deepEqual({ ...found.loginSign }, { count: 0, shown: false, error: '' });
    assert.deepEqual({ ...found.generateButton }, { count: 0, shown: false, error: '选择器无法解析' });
  });
});
