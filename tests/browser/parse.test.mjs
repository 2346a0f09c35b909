// The readers behind the dashboard, on the layouts real devices print.
// They run in node: the module has no browser dependencies.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  isSystemMount,
  parseBatteryLevel,
  parseCpuInfo,
  parseDfTable,
  parseDumpsysMeminfo,
  parseIptables,
  parseTopCpu,
  parseUptime,
} from '../../static/js/parse.js';

describe('battery level', () => {
  const cases = [
    ['level line first', 'level: 87\n  Capacity level: -1', 87],
    ['level line after others', 'Capacity level: -1\n  level: 5', 5],
    ['vendor lines that only mention the level', 'Sending ACTION_BATTERY_CHANGED: level:100, status:5\nmBatteryLevel:100', null],
    ['out of range', 'level: 250', null],
    ['failure text', 'Error: closed', null],
    ['nothing', '', null],
  ];
  for (const [name, input, expected] of cases) {
    test(name, () => assert.equal(parseBatteryLevel(input), expected));
  }
});

describe('df tables', () => {
  test('toybox layout: Use% column, mount points with blanks, wrapped GNU rows', () => {
    const table = parseDfTable([
      'Filesystem            Size  Used Avail Use% Mounted on',
      '/dev/block/dm-45      110G   61G   48G  56% /data',
      '/dev/block/vold/public:179,25',
      '                       29G   14G   16G  47% /mnt/media_rw/My Card',
      'tmpfs                 2.7G     0  2.7G   0% /mnt',
    ].join('\n'));
    assert.deepEqual(table.rows.map((r) => [r.filesystem, r.mount, r.percent]), [
      ['/dev/block/dm-45', '/data', 56],
      ['/dev/block/vold/public:179,25', '/mnt/media_rw/My Card', 47],
      ['tmpfs', '/mnt', 0],
    ]);
    assert.deepEqual(table.notes, []);
  });

  test('old toolbox layout: no Use%, mount point first, refusals kept as notes', () => {
    const table = parseDfTable([
      'Filesystem               Size     Used     Free   Blksize',
      '/data                   10.8G     8.4G     2.4G   4096',
      '/mnt                   919.5M     0.0K   919.5M   4096',
      '/mnt/runtime/default/emulated: Permission denied',
    ].join('\n'));
    assert.deepEqual(table.rows.map((r) => [r.mount, r.size, r.avail, r.percent]), [
      ['/data', '10.8G', '2.4G', 78],
      ['/mnt', '919.5M', '919.5M', 0],
    ]);
    assert.deepEqual(table.notes, ['/mnt/runtime/default/emulated: Permission denied']);
  });

  test('failure texts and unknown layouts give no table', () => {
    assert.equal(parseDfTable('Error: /system/bin/sh: df: inaccessible or not found'), null);
    assert.equal(parseDfTable('something else entirely'), null);
  });

  test('system mounts are told apart from storage', () => {
    const row = (filesystem, mount, size = '1G') => ({ filesystem, mount, size });
    assert.equal(isSystemMount(row('/dev/block/loop9', '/apex/com.android.art@1')), true);
    assert.equal(isSystemMount(row('tmpfs', '/dev')), true);
    assert.equal(isSystemMount(row('/mnt', '/mnt')), true);
    assert.equal(isSystemMount(row('/dev/block/dm-45', '/data')), false);
    assert.equal(isSystemMount(row('/dev/fuse', '/storage/emulated')), false);
    assert.equal(isSystemMount(row('/storage/emulated', '/storage/emulated', '10.8G')), false);
  });
});

describe('cpuinfo', () => {
  test('arm64: counts processors and names the cores by part number', () => {
    const block = (n, part) => `processor\t: ${n}\nCPU implementer\t: 0x41\nCPU part\t: ${part}\n`;
    const info = parseCpuInfo(`${block(0, '0xd05')}\n${block(1, '0xd05')}\n${block(2, '0xd44')}\nHardware\t: Qualcomm Technologies, Inc SM7325`);
    assert.equal(info.processors, 3);
    assert.deepEqual(info.cores, [{ name: 'Cortex-A55', count: 2 }, { name: 'Cortex-X1', count: 1 }]);
    assert.equal(info.hardware, 'Qualcomm Technologies, Inc SM7325');
  });

  test('older ARM and x86 kernels name the processor on their own lines', () => {
    const arm = parseCpuInfo('Processor\t: AArch64 Processor rev 4 (aarch64)\nprocessor\t: 0\nprocessor\t: 1\n');
    assert.equal(arm.modelName, 'AArch64 Processor rev 4 (aarch64)');
    assert.equal(arm.processors, 2);
    const x86 = parseCpuInfo('processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Atom(TM) CPU\n');
    assert.equal(x86.modelName, 'Intel(R) Atom(TM) CPU');
  });
});

describe('live usage figures', () => {
  test('toybox top summary line gives the busy share of all cores', () => {
    const cpu = parseTopCpu('Tasks: 648 total\n800%cpu  12%user   0%nice  15%sys 772%idle   0%iow\n  PID USER');
    assert.equal(cpu.total, 800);
    assert.ok(Math.abs(cpu.busyPercent - 3.5) < 1e-9);
    assert.equal(parseTopCpu('Error: Command timed out'), null);
    assert.equal(parseTopCpu('PID USER\n1 root'), null);
  });

  const meminfoCases = [
    ['current releases (K)', 'Total RAM: 5,557,260K (status normal)\n Free RAM: 2,707,254K (x)\n Used RAM: 4,413,696K (y)', 4413696, 5557260],
    ['older releases (kB)', 'Total RAM: 1853964 kB (status normal)\n Free RAM: 853964 kB\n Used RAM: 900000 kB (y)', 900000, 1853964],
    ['used worked out from free', 'Total RAM: 1,000K\n Free RAM: 250K', 750, 1000],
  ];
  for (const [name, input, usedKb, totalKb] of meminfoCases) {
    test(`dumpsys meminfo totals: ${name}`, () => {
      const mem = parseDumpsysMeminfo(input);
      assert.equal(mem.usedKb, usedKb);
      assert.equal(mem.totalKb, totalKb);
      assert.ok(Math.abs(mem.usedPercent - (usedKb / totalKb) * 100) < 1e-9);
    });
  }

  test('dumpsys meminfo without totals (a per-app dump) gives nothing', () => {
    assert.equal(parseDumpsysMeminfo('Applications Memory Usage (in Kilobytes):\n** MEMINFO in pid 1 [x] **'), null);
  });
});

describe('uptime and firewall', () => {
  test('uptime with days, without days, and unreadable', () => {
    assert.deepEqual(parseUptime(' 10:41:07 up 3 days,  2:17,  0 users,  load average: 2.41, 2.30, 2.15'),
      { up: '3 days, 2:17', load: ['2.41', '2.30', '2.15'] });
    assert.deepEqual(parseUptime('10:41:07 up 42 min,  1 user,  load average: 0.10, 0.20, 0.30').up, '42 min');
    assert.equal(parseUptime('Error: closed'), null);
  });

  test('iptables -L listing: chains, policies and rule counts', () => {
    const listing = [
      'Chain INPUT (policy ACCEPT)',
      'target     prot opt source               destination',
      'DROP       all  --  203.0.113.9          anywhere',
      '',
      'Chain OUTPUT (policy DROP)',
      'target     prot opt source               destination',
      '',
      'Chain bw_INPUT (1 references)',
      'target     prot opt source               destination',
      'RETURN     all  --  anywhere             anywhere',
    ].join('\n');
    assert.deepEqual(parseIptables(listing).chains, [
      { name: 'INPUT', policy: 'ACCEPT', rules: 1 },
      { name: 'OUTPUT', policy: 'DROP', rules: 0 },
      { name: 'bw_INPUT', policy: null, rules: 1 },
    ]);
    assert.equal(parseIptables('Error: /system/bin/sh: su: inaccessible or not found'), null);
  });
});
