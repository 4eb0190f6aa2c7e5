// The picker: the user points at an element of the site's page for one name of the site profile
// ("指认" in the popup), and gets a selector for it that is likely to survive the site's next
// release. Like the site driver it is a classic content script; it publishes
// globalThis.OrlentaPicker to site_agent.js, which relays between it and the worker.
// Only the user's own (trusted) pointer and key events choose, save or leave: a page can neither
// pick for the user nor click our panel, and it never learns anything but that a panel is shown.
(() => {
  'use strict';
  if (globalThis.OrlentaPicker) return;

  // ---- the selector ------------------------------------------------------------------------
  // Attributes that name an element for people or tests, in the order they are trusted.
  const NAMING_ATTRIBUTES = ['data-testid', 'aria-label', 'role', 'name', 'placeholder', 'id'];
  // Classes that say how an element looks right now, not what it is.
  const STATE_CLASSES = new Set([
    'active', 'hover', 'focus', 'focused', 'selected', 'disabled', 'open', 'opened', 'show', 'shown', 'hidden',
    'visible', 'checked', 'loading', 'empty',
  ]);
  const MAX_VALUE_CHARS = 80;
  const CONTEXT_DEPTH = 6;

  // A piece of a value made by a build tool or a framework: long digit runs, hashes mixing
  // letters and digits ("a1b2c3", "x7Kp2").
  const generatedPart = (part) => /\d{3,}/.test(part) || (part.length >= 5 && /\d/.test(part) && /[a-z]/i.test(part));

  function stableValue(attribute, value) {
    if (typeof value !== 'string' || !value.trim() || value.length > MAX_VALUE_CHARS || /[\n\r\t]/.test(value)) return false;
    // Texts for people (a label, a hint) may hold anything but line breaks; names made for code
    // must not look generated.
    if (attribute === 'aria-label' || attribute === 'placeholder') return true;
    if (/^:.*:$/.test(value)) return false;  // React's ":r1:"
    return !value.split(/[-_:.\s/]+/).some(generatedPart);
  }

  function stableClass(name) {
    if (!/^[A-Za-z][A-Za-z0-9_-]{1,39}$/.test(name) || STATE_CLASSES.has(name.toLowerCase())) return false;
    if (/^(css|sc|jsx|emotion|svelte|styled|tw)-/i.test(name) || /__[A-Za-z0-9]{5,}$/.test(name)) return false;
    if (/^is-|^has-/.test(name)) return false;
    return !name.split(/[-_]+/).some(generatedPart);
  }

  // Attribute values travel inside double quotes.
  const quoted = (value) => `"${value.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`;

  // The pieces that describe `el` by itself, best first.
  function ownParts(el) {
    const tag = el.localName;
    const attributes = NAMING_ATTRIBUTES.filter((a) => stableValue(a, el.getAttribute(a))).map(
      (a) => `[${a}=${quoted(el.getAttribute(a))}]`,
    );
    const classes = [...el.classList].filter(stableClass).slice(0, 3).map((c) => `.${c}`);
    const parts = [];
    for (const a of attributes) parts.push(a, tag + a);
    for (let i = 0; i < attributes.length; i += 1) {
      for (let j = i + 1; j < attributes.length; j += 1) parts.push(tag + attributes[i] + attributes[j]);
    }
    for (const c of classes) parts.push(c, tag + c);
    if (classes.length > 1) parts.push(tag + classes.join(''));
    for (const a of attributes) for (const c of classes) parts.push(tag + a + c);
    return parts;
  }

  function count(document, selector) {
    try {
      return document.querySelectorAll(selector).length;
    } catch {
      return -1;
    }
  }

  // For a list item: every match is an item of the same list as `el` (or at least of its kind).
  function sameKind(document, selector, el, strict) {
    return [...document.querySelectorAll(selector)].every((other) =>
      strict ? other.parentElement === el.parentElement : other.localName === el.localName,
    );
  }

  // A selector for `el` that matches it alone (`multiple`: it and the other items of its list),
  // built from naming attributes and stable classes, with an ancestor's as context where the
  // element's own are not enough. Never a position ("nth-child") or a generated class.
  // Returns { selector, count }; selector "" when the element offers nothing stable.
  function buildSelector(el, { multiple = false } = {}) {
    const document = el.ownerDocument;
    const own = ownParts(el);
    const fits = (selector, strict) => {
      let matches;
      try {
        matches = el.matches(selector);
      } catch {
        return false;
      }
      if (!matches) return false;
      const n = count(document, selector);
      return multiple ? n >= 1 && sameKind(document, selector, el, strict) : n === 1;
    };
    // Inside an ancestor that names itself uniquely: "[data-testid="composer"] textarea".
    const withContext = (strict) => {
      const inner = [...own, el.localName];
      let ancestor = el.parentElement;
      for (let depth = 0; ancestor && depth < CONTEXT_DEPTH; depth += 1, ancestor = ancestor.parentElement) {
        if (ancestor === document.body || ancestor === document.documentElement) break;
        const context = ownParts(ancestor).find((part) => count(document, part) === 1);
        const found = context && inner.map((part) => `${context} ${part}`).find((selector) => fits(selector, strict));
        if (found) return found;
      }
      return '';
    };
    // A list item's selector should stay within its list; failing that, within its kind.
    for (const strict of multiple ? [true, false] : [true]) {
      const selector = own.find((part) => fits(part, strict)) || withContext(strict);
      if (selector) return { selector, count: count(document, selector) };
    }
    // Nothing picks it out alone: the best of its own, which also matches others.
    const selector = own.find((part) => count(document, part) > 0) || '';
    return { selector, count: selector ? count(document, selector) : 0 };
  }

  // ---- which element a pointed spot stands for ----------------------------------------------
  // The pointer rests on the innermost element (a span in a button, the text of an editor): each
  // name takes the element the driver works with.
  const EDITABLE = 'textarea, input:not([type]), input[type="text"], input[type="search"], [contenteditable]:not([contenteditable="false"]), [role="textbox"]';
  const PRESSABLE = 'button, [role="button"], input[type="submit"], input[type="button"], a[href]';
  function fileInputNear(el) {
    for (let node = el, depth = 0; node && depth < 4; node = node.parentElement, depth += 1) {
      if (node.matches('input[type="file"]')) return node;
      const inside = node.querySelector('input[type="file"]');
      if (inside) return inside;
    }
    return null;
  }
  function targetFor(name, el) {
    if (!el || el.nodeType !== 1) return null;
    if (name === 'editor') return el.closest(EDITABLE) || el;
    if (name === 'generateButton' || name === 'loginSign') return el.closest(PRESSABLE) || el;
    if (name === 'fileInput') return fileInputNear(el) || el;
    return el;
  }

  // ---- pick mode ---------------------------------------------------------------------------
  const STYLE = `
    :host { all: initial; }
    .box { position: fixed; border: 2px solid #ff6a00; background: rgba(255, 106, 0, 0.10); border-radius: 3px;
      pointer-events: none; box-sizing: border-box; display: none; }
    .tag { position: fixed; pointer-events: none; display: none; padding: 2px 8px; border-radius: 3px;
      background: #ff6a00; color: #fff; font: 600 12px/18px "Microsoft YaHei", "Noto Sans CJK SC", sans-serif; white-space: nowrap; }
    .bar { position: fixed; top: 8px; left: 50%; transform: translateX(-50%); pointer-events: none; padding: 6px 14px;
      border-radius: 6px; background: rgba(32, 48, 71, 0.92); color: #fff; font: 13px/20px "Microsoft YaHei", "Noto Sans CJK SC", sans-serif; }
    .panel { position: fixed; pointer-events: auto; width: 340px; padding: 10px 12px; border-radius: 8px; background: #fff;
      color: #203047; box-shadow: 0 4px 18px rgba(0, 0, 0, 0.25); font: 13px/19px "Microsoft YaHei", "Noto Sans CJK SC", sans-serif; }
    .panel[hidden] { display: none; }
    .title { font-weight: 600; color: #078dcc; margin-bottom: 4px; }
    .selector { font: 12px/17px monospace; background: #eef3f8; padding: 4px 6px; border-radius: 4px; word-break: break-all; }
    .count { margin: 6px 0; }
    .good { color: #167d5b; } .bad { color: #c62828; }
    .buttons { display: flex; gap: 6px; }
    button { flex: 1; padding: 5px 0; border: 1px solid #078dcc; border-radius: 5px; background: #fff; color: #078dcc;
      font: 13px "Microsoft YaHei", "Noto Sans CJK SC", sans-serif; cursor: pointer; }
    button.primary { background: #078dcc; color: #fff; }
    button:disabled { opacity: 0.5; cursor: default; }
    .note { margin-top: 6px; min-height: 1em; font-size: 12px; }`;

  let mode = null;

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function place(node, rect) {
    Object.assign(node.style, {
      display: 'block', left: `${rect.left}px`, top: `${rect.top}px`, width: `${rect.width}px`, height: `${rect.height}px`,
    });
  }

  function outline(target) {
    const { box, tag } = mode.parts;
    if (!target || !target.isConnected) {
      box.style.display = 'none';
      tag.style.display = 'none';
      return;
    }
    const rect = target.getBoundingClientRect();
    place(box, rect);
    tag.textContent = mode.name;
    tag.style.display = 'block';
    const left = Math.min(Math.max(0, rect.left), Math.max(0, innerWidth - tag.offsetWidth - 2));
    Object.assign(tag.style, { left: `${left}px`, top: `${Math.max(0, rect.top - 22)}px` });
  }

  function verdictText(found) {
    if (!found.selector) return { text: '这个元素没有可长期使用的标识（data-testid、aria-label、role、name、placeholder、id 或稳定的类名），请指认它的外层或换一个元素', good: false };
    if (mode.multiple) return { text: `当前匹配 ${found.count} 个（每个${mode.name === 'attachment' ? '附件' : '结果'}一个）`, good: found.count > 0 };
    if (found.count === 1) return { text: '当前匹配 1 个', good: true };
    return { text: `当前匹配 ${found.count} 个：不止这一个，建议指认更具体的元素`, good: false };
  }

  function showPanel(target) {
    const { panel } = mode.parts;
    const found = buildSelector(target, { multiple: mode.multiple });
    mode.chosen = target;
    mode.found = found;
    const verdict = verdictText(found);
    panel.replaceChildren();
    panel.append(element('div', 'title', `指认 ${mode.name}`));
    panel.append(element('div', 'selector', found.selector || '（无）'));
    panel.append(element('div', `count ${verdict.good ? 'good' : 'bad'}`, verdict.text));
    const buttons = element('div', 'buttons');
    const save = element('button', 'primary', '保存');
    save.disabled = !found.selector;
    const again = element('button', '', '重新指认');
    const up = element('button', '', '上一层');
    up.disabled = !target.parentElement || target.parentElement === document.body;
    const leave = element('button', '', '取消');
    buttons.append(save, again, up, leave);
    panel.append(buttons);
    const note = element('div', 'note');
    panel.append(note);
    mode.parts.note = note;
    const trusted = (handler) => (event) => {
      if (event.isTrusted) handler();
    };
    save.addEventListener('click', trusted(() => saveChoice(save)));
    again.addEventListener('click', trusted(() => pickAgain()));
    up.addEventListener('click', trusted(() => showPanel(target.parentElement)));
    leave.addEventListener('click', trusted(() => cancel()));
    panel.hidden = false;
    const rect = target.getBoundingClientRect();
    const below = rect.bottom + 8;
    const top = below + 170 < innerHeight ? below : Math.max(8, rect.top - 178);
    Object.assign(panel.style, { left: `${Math.min(Math.max(8, rect.left), Math.max(8, innerWidth - 356))}px`, top: `${top}px` });
    mode.parts.bar.textContent = `Orlenta 指认 ${mode.name}：确认后点“保存”，或点“重新指认”；Esc 退出`;
    outline(target);
    save.focus();
    mode.tell('chosen', { selector: found.selector, count: found.count });
  }

  async function saveChoice(button) {
    if (!mode || !mode.found || !mode.found.selector) return;
    const current = mode;
    button.disabled = true;
    current.parts.note.className = 'note';
    current.parts.note.textContent = '正在保存到工作台…';
    const reply = await current.tell('save', { selector: current.found.selector, count: current.found.count });
    if (mode !== current) return;
    if (reply && reply.ok) {
      current.parts.note.className = 'note good';
      current.parts.note.textContent = reply.text || '已保存';
      current.parts.bar.textContent = `已保存 ${current.name}：下一个任务起使用新的选择器`;
      setTimeout(() => {
        if (mode === current) stop();
      }, 2500);
    } else {
      button.disabled = false;
      current.parts.note.className = 'note bad';
      current.parts.note.textContent = (reply && reply.error) || '保存失败：扩展后台没有回应';
    }
  }

  function pickAgain() {
    mode.chosen = null;
    mode.found = null;
    mode.parts.panel.hidden = true;
    mode.parts.bar.textContent = barText();
    outline(null);
    mode.tell('again', {});
  }

  function cancel() {
    const { tell } = mode;
    stop();
    tell('cancel', {});
  }

  const barText = () => `Orlenta 指认 ${mode.name}：把鼠标移到该元素上，单击选择；Esc 退出`;
  const ours = (event) => event.composedPath().includes(mode.host);

  // The page's element under the pointer (the browser sends no click to a disabled button, which
  // a send button is while the composer is empty, so the choice is made on the press).
  const underPointer = (event) => document.elementFromPoint(event.clientX, event.clientY) || event.target;

  // While picking, the page hears none of the user's presses and clicks: pointing at the send
  // button must not send. Events a script makes (a feed's click()) pass untouched.
  function swallow(event) {
    if (!mode || !event.isTrusted || ours(event)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    if (event.type === 'pointerdown' && event.button === 0 && !mode.chosen) {
      const target = targetFor(mode.name, underPointer(event));
      if (target) showPanel(target);
    }
  }

  function hover(event) {
    if (!mode || !event.isTrusted || mode.chosen || ours(event)) return;
    mode.hovered = targetFor(mode.name, underPointer(event));
    outline(mode.hovered);
  }

  function key(event) {
    if (!mode || !event.isTrusted || event.key !== 'Escape') return;
    event.preventDefault();
    event.stopImmediatePropagation();
    cancel();
  }

  function follow() {
    if (mode) outline(mode.chosen || mode.hovered);
  }

  const POINTER_EVENTS = ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click', 'dblclick', 'auxclick', 'contextmenu'];

  // tell(kind, data) → the worker's answer: "chosen" when a choice is shown, "save" when the user
  // confirms it, "cancel" when the user leaves.
  function start({ name, multiple = false }, tell) {
    stop();
    const host = document.createElement('div');
    host.style.cssText = 'position: fixed; inset: 0; pointer-events: none; z-index: 2147483647;';
    const shadow = host.attachShadow({ mode: 'closed' });
    const style = element('style');
    style.textContent = STYLE;
    const box = element('div', 'box');
    const tag = element('div', 'tag');
    const bar = element('div', 'bar');
    const panel = element('div', 'panel');
    panel.hidden = true;
    shadow.append(style, box, tag, bar, panel);
    mode = { name, multiple, tell, host, parts: { box, tag, bar, panel, note: null }, hovered: null, chosen: null, found: null };
    bar.textContent = barText();
    document.documentElement.append(host);
    for (const type of POINTER_EVENTS) window.addEventListener(type, swallow, true);
    window.addEventListener('pointermove', hover, true);
    window.addEventListener('mousemove', hover, true);
    window.addEventListener('keydown', key, true);
    window.addEventListener('scroll', follow, true);
    window.addEventListener('resize', follow, true);
  }

  function stop() {
    if (!mode) return;
    for (const type of POINTER_EVENTS) window.removeEventListener(type, swallow, true);
    window.removeEventListener('pointermove', hover, true);
    window.removeEventListener('mousemove', hover, true);
    window.removeEventListener('keydown', key, true);
    window.removeEventListener('scroll', follow, true);
    window.removeEventListener('resize', follow, true);
    mode.host.remove();
    mode = null;
  }

  globalThis.OrlentaPicker = Object.freeze({ buildSelector, targetFor, start, stop, active: () => mode !== null });
})();
