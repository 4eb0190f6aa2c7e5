import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { isBinding, parseSetupAddress, sameBinding } from '../../resources/bundled_extension/worker/binding.js';
import { judgeSetup, probeState } from '../../resources/bundled_extension/worker/binding_policy.js';

const KEY = 'a'.repeat(32) + '0123456789abcdef'.repeat(2);
const setup = (query, origin = 'http://127.0.0.1:18440') => `${origin}/setup?${query}`;
const good = `account_id=acc_1_ab&account_name=%E5%BC%A0+%E4%B8%89&automation_key=${KEY}&server_port=18440`;

describe('set-up address', () => {
  it('yields the four values, form-decoded', () => {
    assert.deepEqual(parseSetupAddress(setup(good)), {
      binding: { account_id: 'acc_1_ab', account_name: '张 三', automation_key: KEY, server_port: 18440 },
    });
  });

  it('takes the first of repeated keys, as the desk does', () => {
    const { binding } = parseSetupAddress(setup(`${good}&account_id=acc_other`));
    assert.equal(binding.account_id, 'acc_1_ab');
  });

  const refused = [
    ['another host', setup(good, 'http://localhost:18440'), '不是工作台的设置页'],
    ['https', setup(good, 'https://127.0.0.1:18440'), '不是工作台的设置页'],
    ['another path', `http://127.0.0.1:18440/setupx?${good}`, '不是工作台的设置页'],
    ['not an address', 'setup?account_id=x', '设置页地址无效'],
    ['no account id', setup(good.replace('account_id=acc_1_ab', 'account_id=')), 'account_id'],
    ['short key', setup(good.replace(KEY, KEY.slice(1))), 'automation_key'],
    ['upper-case key', setup(good.replace(KEY, KEY.toUpperCase())), 'automation_key'],
    ['port 0', setup(good.replace('server_port=18440', 'server_port=0')), 'server_port'],
    ['port 70000', setup(good.replace('server_port=18440', 'server_port=70000')), 'server_port'],
    ['port text', setup(good.replace('server_port=18440', 'server_port=18440x')), 'server_port'],
    // The key would go to whatever answers on the other port.
    ['port of another server', setup(good.replace('server_port=18440', 'server_port=18441')), '端口'],
  ];
  for (const [name, href, message] of refused) {
    it(`refuses ${name}`, () => {
      const parsed = parseSetupAddress(href);
      assert.equal(parsed.binding, undefined);
      assert.match(parsed.error, new RegExp(message));
    });
  }
});

describe('stored binding', () => {
  const binding = { account_id: 'acc_1', account_name: 'A', automation_key: KEY, server_port: 18440 };

  it('accepts only complete, well-formed values', () => {
    assert.equal(isBinding(binding), true);
    for (const junk of [null, 'x', {}, { ...binding, server_port: '18440' }, { ...binding, automation_key: 'k' }, { ...binding, account_id: '' }]) {
      assert.equal(isBinding(junk), false, JSON.stringify(junk));
    }
  });

  it('tells a new account, key or port from the same one', () => {
    assert.equal(sameBinding(binding, { ...binding }), true);
    assert.equal(sameBinding(binding, { ...binding, server_port: 18441 }), false);
    assert.equal(sameBinding(binding, { ...binding, account_id: 'acc_2' }), false);
    assert.equal(sameBinding(binding, null), false);
  });
});

describe('a set-up tab offering a binding', () => {
  const KEY2 = 'b'.repeat(64);
  const bound = { account_id: 'acc_1', account_name: 'A', automation_key: KEY, server_port: 18440 };
  // What each desk answers to one authorised poll, by port and key; who was asked.
  const desks = (answers) => {
    const asked = [];
    const probe = async (b) => {
      asked.push(`${b.server_port}/${b.automation_key.slice(0, 1)}`);
      return answers[`${b.server_port}/${b.automation_key.slice(0, 1)}`] || 'away';
    };
    return { probe, asked };
  };
  const cases = [
    // [name, current, offered, answers, verdict, asked]
    ['first binding, the desk accepts the key', null, bound, { '18440/a': 'ok' }, 'adopt', ['18440/a']],
    ['first binding, the desk refuses the key', null, bound, { '18440/a': 'refused' }, 'refused', ['18440/a']],
    ['first binding, nothing answers', null, bound, {}, 'refused', ['18440/a']],
    ['the same binding again (a new launch): no question asked', bound, { ...bound }, {}, 'same', []],
    ['the same binding with a renamed account', bound, { ...bound, account_name: 'B' }, {}, 'same', []],
    // A page opens a set-up address with a made-up key while the desk runs: nothing changes.
    ['a wrong key for the bound desk', bound, { ...bound, automation_key: KEY2 }, { '18440/a': 'ok', '18440/b': 'refused' }, 'refused', ['18440/a', '18440/b']],
    // Another program on another port is not even asked while the bound desk answers.
    ['another port while the bound desk answers', bound, { ...bound, server_port: 18441 }, { '18440/a': 'ok', '18441/a': 'ok' }, 'ignored', ['18440/a']],
    ['another port while the bound desk is busy', bound, { ...bound, server_port: 18441 }, { '18440/a': 'busy', '18441/a': 'ok' }, 'ignored', ['18440/a']],
    ['another account on the bound desk, both valid: the user decides', bound, { ...bound, account_id: 'acc_2' }, { '18440/a': 'ok' }, 'pending', ['18440/a', '18440/a']],
    ['the bound desk has gone, the new one accepts', bound, { ...bound, server_port: 18441 }, { '18441/a': 'ok' }, 'adopt', ['18440/a', '18441/a']],
    ['the bound key is refused now, the new one accepted', bound, { ...bound, automation_key: KEY2 }, { '18440/a': 'refused', '18440/b': 'ok' }, 'adopt', ['18440/a', '18440/b']],
    ['the bound desk has gone and the new one refuses', bound, { ...bound, server_port: 18441 }, { '18441/a': 'refused' }, 'refused', ['18440/a', '18441/a']],
  ];
  for (const [name, current, offered, answers, verdict, asked] of cases) {
    it(name, async () => {
      const d = desks(answers);
      const outcome = await judgeSetup({ current, offered, probe: d.probe });
      assert.equal(outcome.verdict, verdict);
      assert.deepEqual(d.asked, asked);
      assert.match(outcome.text, /^Orlenta 扩展/);
      assert.doesNotMatch(outcome.text.replace('Orlenta', ''), /[A-Za-z]{4,}/, 'a message for the user, in Chinese');
    });
  }

  it('reads a poll failure as the state of the desk behind it', () => {
    const cases = [
      [null, 'ok'],
      [{ status: 401, transient: false }, 'refused'],
      [{ status: 404, transient: false }, 'refused'],
      [{ status: 504, transient: true }, 'busy'],
      [{ status: 0, transient: true }, 'away'],
    ];
    for (const [error, state] of cases) assert.equal(probeState(error), state, JSON.stringify(error));
  });
});
