// The pages' pure helpers that decide what a person sees: the file list's
// order and the rows it draws, and the plain words for adb's failures.
// They run in node.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { prepareRows, sortRows, visibleRange } from '../../static/js/filelist.js';
import { plainWords } from '../../static/js/api.js';

const entry = (name, { dir = false, size = '0', date = '2024-01-01 10:00' } = {}) =>
  ({ name, path: `/sdcard/${name}`, is_directory: dir, size, date, permissions: dir ? 'drwxrwx--x' : '-rw-rw----', owner: 'u0_a1' });

const ENTRIES = [
  entry('b10.jpg', { size: '900', date: '2024-03-01 09:00' }),
  entry('Music', { dir: true, size: '4096', date: '2023-01-01 00:00' }),
  entry('b9.jpg', { size: '20', date: '' }),
  entry('a.txt', { size: '?', date: '2024-02-01 09:00' }),
  entry('DCIM', { dir: true, size: '4096', date: '2024-05-01 00:00' }),
];
const order = (key, descending) => sortRows(prepareRows(ENTRIES), key, descending).map((r) => r.name);

describe('file list order', () => {
  const cases = [
    // Folders first in every order; numbers in names by value; case ignored.
    ['name ascending', 'name', false, ['DCIM', 'Music', 'a.txt', 'b9.jpg', 'b10.jpg']],
    ['name descending', 'name', true, ['Music', 'DCIM', 'b10.jpg', 'b9.jpg', 'a.txt']],
    // A folder's size and an unreadable size sort last, by name.
    ['size descending', 'size', true, ['DCIM', 'Music', 'b10.jpg', 'b9.jpg', 'a.txt']],
    ['size ascending', 'size', false, ['DCIM', 'Music', 'b9.jpg', 'b10.jpg', 'a.txt']],
    // No date sorts last either way.
    ['date descending', 'date', true, ['DCIM', 'Music', 'b10.jpg', 'a.txt', 'b9.jpg']],
    ['date ascending', 'date', false, ['Music', 'DCIM', 'a.txt', 'b10.jpg', 'b9.jpg']],
  ];
  for (const [name, key, descending, expected] of cases) {
    test(name, () => assert.deepEqual(order(key, descending), expected));
  }

  test('ten thousand entries sort on their prepared keys', () => {
    const many = Array.from({ length: 10000 }, (_, i) => entry(`IMG_${(i * 7919) % 10000}.jpg`, { size: String((i * 31) % 5000) }));
    const rows = sortRows(prepareRows(many), 'size', false);
    for (let i = 1; i < rows.length; i++) assert.ok(rows[i - 1].bytes <= rows[i].bytes);
    assert.equal(sortRows(rows, 'name', false)[9999].name, 'IMG_9999.jpg');
  });
});

describe('rows drawn for a scroll position', () => {
  const cases = [
    ['top of a long list', [0, 400, 40, 1000, 2], [0, 12]],
    ['middle', [4000, 400, 40, 1000, 2], [98, 112]],
    ['scrolled past the end', [50000, 400, 40, 1000, 2], [988, 1000]],
    ['short list', [0, 400, 40, 3, 8], [0, 3]],
    ['empty list', [0, 400, 40, 0, 8], [0, 0]],
  ];
  for (const [name, args, expected] of cases) test(name, () => assert.deepEqual(visibleRange(...args), expected));
});

describe('plain words for adb failures', () => {
  const cases = [
    ["error: device '127.0.0.1:33455' not found", 'The device 127.0.0.1:33455 is not connected any more.'],
    ['adb: device offline', 'The device is offline: unplug it and plug it in again.'],
    ['error: device unauthorized.\nThis adb server\'s $ADB_VENDOR_KEYS is not set', /has not allowed this computer/],
    ['Error: Command timed out after 60 seconds', 'The device did not answer in time.'],
    ['ls: /data: Permission denied', 'The device does not allow this (permission denied).'],
    ['/system/bin/sh: su: inaccessible or not found', 'This needs root on the device, which it does not grant.'],
    ['mv: bad: No such file or directory', 'It is not on the device.'],
    ['something new', null],
  ];
  for (const [raw, expected] of cases) {
    test(raw.split('\n')[0], () => {
      if (expected instanceof RegExp) assert.match(plainWords(raw), expected);
      else assert.equal(plainWords(raw), expected);
    });
  }
});
