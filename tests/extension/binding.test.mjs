import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { isBinding, parseSetupAddress, sameBinding } from '../../resources/bundled_extension/worker/binding.js';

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
