// The picker's selectors on a real DOM (jsdom): what a selector is built from, what it must never
// be built from, and that a page's own (untrusted) events can neither pick nor leave.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { describe, it } from 'node:test';

const { JSDOM } = createRequire(import.meta.url)('jsdom');
const SOURCE = fs.readFileSync(new URL('../../resources/bundled_extension/content/site_picker.js', import.meta.url), 'utf8');

// The picker script run in a page holding `html`, as the browser runs a content script.
function pageWith(html) {
  const dom = new JSDOM(`<!doctype html><body>${html}</body>`, { runScripts: 'outside-only' });
  dom.window.eval(SOURCE);
  return { document: dom.window.document, window: dom.window, picker: dom.window.OrlentaPicker };
}

describe('the picker', () => {
  // Each case: the page, the element the user clicked (marked "picked"), the name's kind and the
  // selector expected.
  const cases = [
    {
      what: 'a test id first, before a role and generated classes',
      html: '<div picked data-testid="prompt_box_v2" role="textbox" contenteditable class="css-1q2w3e editor"></div>',
      selector: '[data-testid="prompt_box_v2"]',
    },
    {
      what: 'a generated test id is passed over for the label',
      html: '<button picked data-testid="btn-8f3a9c2e" aria-label="发送" class="sc-a1b2c3 send-button">发</button>',
      selector: '[aria-label="发送"]',
    },
    {
      what: 'a label used twice is narrowed by a named ancestor, not by a position',
      html: '<div data-testid="composer"><div><button picked aria-label="发送"></button></div></div>' +
        '<div class="share"><button aria-label="发送"></button></div>',
      selector: '[data-testid="composer"] [aria-label="发送"]',
    },
    {
      what: 'React\'s generated id is no name; the placeholder is',
      html: '<textarea picked id=":r3:" placeholder="输入提示词，最多 2000 字"></textarea>',
      selector: '[placeholder="输入提示词，最多 2000 字"]',
    },
    {
      what: 'a stable class when nothing names the element',
      html: '<button picked class="Kx9q2z submit-btn active"></button><button class="cancel-btn"></button>',
      selector: '.submit-btn',
    },
    {
      what: 'quotes in a label stay inside the selector',
      html: '<button picked aria-label="说 &quot;你好&quot; \\ 吧"></button>',
      selector: '[aria-label="说 \\"你好\\" \\\\ 吧"]',
    },
    {
      what: 'nothing stable: no selector rather than a guess',
      html: '<div><span picked class="c12ab34 x9Kq2"></span></div>',
      selector: '',
    },
    {
      what: 'a list item matches its siblings, not a look-alike elsewhere',
      multiple: true,
      html: '<div data-testid="result_list"><div picked class="video-card" data-vid="1"></div>' +
        '<div class="video-card" data-vid="2"></div></div><aside><div class="video-card"></div></aside>',
      selector: '[data-testid="result_list"] .video-card',
      count: 2,
    },
    {
      what: 'a list item alone in its list still names its kind',
      multiple: true,
      html: '<ul class="files"><li picked class="file-item" aria-busy="false">01.png</li></ul>',
      selector: '.file-item',
      count: 1,
    },
  ];
  for (const c of cases) {
    it(`builds ${c.what}`, () => {
      const { document, picker } = pageWith(c.html);
      const picked = document.querySelector('[picked]');
      const found = picker.buildSelector(picked, { multiple: !!c.multiple });
      assert.equal(found.selector, c.selector);
      assert.doesNotMatch(found.selector, /nth-|:first|:last|>\s*\w+:/);
      if (found.selector) {
        assert.equal(found.count, c.count ?? 1);
        assert.ok(picked.matches(found.selector), 'the selector matches the picked element');
        assert.equal(document.querySelectorAll(found.selector).length, found.count);
      }
    });
  }

  it('takes the element each name works with, not the span under the pointer', () => {
    const { document, picker } = pageWith(
      '<div contenteditable="plaintext-only" data-testid="ed"><p><span id="in-editor">文字</span></p></div>' +
        '<button data-testid="send"><span id="in-button">生成</span></button>' +
        '<label id="upload">＋ 参考图<input type="file" hidden></label>',
    );
    const at = (id) => document.getElementById(id);
    assert.equal(picker.targetFor('editor', at('in-editor')).dataset.testid, 'ed');
    assert.equal(picker.targetFor('generateButton', at('in-button')).dataset.testid, 'send');
    assert.equal(picker.targetFor('fileInput', at('upload')).type, 'file');
    assert.equal(picker.targetFor('resultTitle', at('in-button')).id, 'in-button');
  });

  it('ignores what the page itself dispatches while picking', () => {
    const { document, window, picker } = pageWith('<button id="send" data-testid="send">生成</button>');
    const told = [];
    let pageClicks = 0;
    document.getElementById('send').addEventListener('click', () => {
      pageClicks += 1;
    });
    picker.start({ name: 'generateButton' }, (kind, data) => told.push([kind, data]));
    assert.equal(picker.active(), true);
    // A page script's click neither picks nor is swallowed (a feed's own click() must go through),
    // and its Escape does not end the pick.
    document.getElementById('send').dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
    window.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    assert.deepEqual(told, []);
    assert.equal(pageClicks, 1);
    assert.equal(picker.active(), true);
    picker.stop();
    assert.equal(picker.active(), false);
    assert.equal(document.documentElement.children.length, 2, 'the overlay is gone with the pick');
  });
});
