// The site profile as the extension uses it: the shipped site_profile.json, with the members the
// desk serves (its defaults merged with the user's override) in place; and the page check, which
// says per element whether the site's page still has it and which step needs it.

// The steps of content/site_driver.js that need each element, and what a page at rest (the
// empty composer, before a job) must show of it: "shown", "present" (may be hidden) or nothing
// (it appears only at some moment: an upload, a login prompt, a result).
export const ELEMENT_USES = Object.freeze({
  editor: { steps: ['waitReady', 'composerClean', 'writePrompt'], expected: 'shown' },
  fileInput: { steps: ['waitReady', 'uploadFile'], expected: 'present' },
  attachment: { steps: ['composerClean', 'uploadFile'], expected: '' },
  attachmentBusy: { steps: ['uploadFile'], expected: '' },
  uploadError: { steps: ['uploadFile'], expected: '' },
  generateButton: { steps: ['clickGenerate'], expected: 'shown' },
  loginSign: { steps: ['每一步（登录检测）'], expected: '' },
  generatingSign: { steps: ['waitGenerating'], expected: '' },
  generationError: { steps: ['waitGenerating'], expected: '' },
  resultItem: { steps: ['waitGenerating', '结果上报'], expected: '' },
  resultNoWatermark: { steps: ['结果上报'], expected: '' },
  resultVideo: { steps: ['结果上报'], expected: '' },
  resultTitle: { steps: ['结果上报'], expected: '' },
});

const LIMIT_MAX_MS = 600000;
const SELECTOR_MAX_CHARS = 2000;

const isObject = (value) => !!value && typeof value === 'object' && !Array.isArray(value);

// `served` over `shipped`, member by member: a name the shipped profile does not know, a selector
// that is not non-empty text, or a limit that is not a number of milliseconds is left out (and
// listed in `problems`), so one bad member never takes the others down.
export function mergeProfile(shipped, served) {
  const base = isObject(shipped) ? shipped : {};
  const profile = {
    selectors: { ...(isObject(base.selectors) ? base.selectors : {}) },
    limits: { ...(isObject(base.limits) ? base.limits : {}) },
  };
  const problems = [];
  if (!isObject(served)) return { profile, problems };
  for (const [name, value] of Object.entries(isObject(served.selectors) ? served.selectors : {})) {
    if (!(name in profile.selectors)) problems.push(`selectors.${name}：不认识的名称`);
    else if (typeof value !== 'string' || !value.trim() || value.length > SELECTOR_MAX_CHARS) {
      problems.push(`selectors.${name}：必须是非空的文字`);
    } else profile.selectors[name] = value;
  }
  for (const [name, value] of Object.entries(isObject(served.limits) ? served.limits : {})) {
    if (!(name in profile.limits)) problems.push(`limits.${name}：不认识的名称`);
    else if (typeof value !== 'number' || !Number.isFinite(value) || value < 0 || value > LIMIT_MAX_MS) {
      problems.push(`limits.${name}：必须是 0 到 ${LIMIT_MAX_MS} 之间的毫秒数`);
    } else profile.limits[name] = value;
  }
  return { profile, problems };
}

// What the page's findings mean, per name of the profile: `found` is the content script's
// answer { name: { count, shown, error } } (a name it did not answer for counts as not found).
// Broken: a selector that does not parse, or an element a page at rest must have that is missing.
export function pageCheckReport(profile, found, { url = '', jobId = '', step = '' } = {}) {
  const selectors = isObject(profile) && isObject(profile.selectors) ? profile.selectors : {};
  const answers = isObject(found) ? found : {};
  const items = Object.keys(selectors).map((name) => {
    const answer = isObject(answers[name]) ? answers[name] : {};
    const count = Number.isInteger(answer.count) && answer.count > 0 ? answer.count : 0;
    const use = ELEMENT_USES[name] || { steps: [], expected: '' };
    const item = {
      name,
      selector: selectors[name],
      found: count > 0,
      count,
      shown: count > 0 && answer.shown === true,
      needed_by: [...use.steps],
      expected: use.expected,
      error: typeof answer.error === 'string' ? answer.error : '',
    };
    item.broken = !!item.error || (item.expected === 'present' && !item.found) || (item.expected === 'shown' && !item.shown);
    return item;
  });
  return {
    url,
    job_id: jobId,
    step,
    checked_at: Date.now(),
    items,
    broken: items.filter((item) => item.broken).map((item) => item.name),
  };
}

// One line for the popup and the worker's last error: which elements the page lacks.
export function brokenSummary(report) {
  const broken = report.items.filter((item) => item.broken);
  if (!broken.length) return '页面检查：所需元素都在';
  return `页面检查：找不到 ${broken.map((item) => `${item.name}（${item.selector}${item.error ? `，${item.error}` : ''}）`).join('、')}`;
}
