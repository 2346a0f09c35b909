// The readers behind the dashboard, on the layouts real devices print.
// They run in node: the module has no browser dependencies.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import {
  isSystemMount,
  memoryInUse,
  parseBatteryLevel,
  parseCpuInfo,
  parseDfTable,
  parseIptables,
  parseMemInfo,
  parseTopCpu,
  parseUptime,
  patchAge,
} from '../../static/js/parse.js';
import { parseMeminfoProcesses, parseTopProcesses, topSizeMb } from '../../static/js/processes.js';
import { storageVolumes } from '../../static/js/storage.js';
import { describeBattery } from '../../static/js/battery.js';
import { gaps } from '../../static/js/chart.js';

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

describe('top process table', () => {
  // toybox top -b -n 1 as Android 8 and later print it: the sort column in
  // brackets, ARGS with blanks, kernel threads with zero sizes.
  const toybox = [
    'Tasks: 702 total,   2 running, 700 sleeping,   0 stopped,   0 zombie',
    '  Mem:  7823108K total,  7512004K used,   311104K free,     5012K buffers',
    ' Swap:  4194300K total,   992112K used,  3202188K free,  3001204K cached',
    '800%cpu  21%user   0%nice  17%sys 758%idle   0%iow   3%irq   1%sirq   0%host',
    '  PID USER         PR  NI VIRT  RES  SHR S[%CPU] %MEM     TIME+ ARGS',
    '23104 shell        20   0  10G 4.2M 3.1M R 31.0   0.0   0:00.05 top -n 1 -b',
    ' 1418 system       18  -2  24G 402M 301M S 10.3   5.2 210:11.03 system_server',
    '  788 audioserver  20   0  10G  19M  13M S  0.0   0.2   1:14.05 /system/bin/audioserver',
    '  142 root         20   0    0    0    0 S  0.0   0.0  20:03.09 [kswapd0]',
    '  702 root         20   0  10G 1.1G  77M S  0.0  14.0  20:37.07 zygote64',
    '31990 u0_a312      20   0  14G 968K 812K S  0.0   0.0   0:00.11 com.example.app:remote',
    '',
  ].join('\n');

  test('toybox layout: every row, names and sizes read from the header', () => {
    const top = parseTopProcesses(toybox);
    assert.deepEqual(top.tasks, { total: 702, running: 2 });
    assert.deepEqual(top.processes.map((p) => [p.pid, p.user, p.cpu, Math.round(p.memMb * 10) / 10, p.name]), [
      [23104, 'shell', 31, 4.2, 'top'],
      [1418, 'system', 10.3, 402, 'system_server'],
      [788, 'audioserver', 0, 19, 'audioserver'],
      [142, 'root', 0, 0, '[kswapd0]'],
      [702, 'root', 0, 1126.4, 'zygote64'],
      [31990, 'u0_a312', 0, 0.9, 'com.example.app:remote'],
    ]);
    assert.equal(top.processes[0].args, 'top -n 1 -b');
    assert.equal(top.processes[2].args, '/system/bin/audioserver');
  });

  test('older toolbox layout: CPU% and RSS columns, a missing PCY cell', () => {
    const top = parseTopProcesses([
      'User 5%, System 3%, IOW 0%, IRQ 0%',
      '',
      '  PID PR CPU% S  #THR     VSS     RSS PCY UID      Name',
      ' 1290  0   4% S    98 1203456K  98304K  fg system   system_server',
      '    2  0   0% S     1      0K      0K     root     kthreadd',
    ].join('\n'));
    assert.deepEqual(top.processes.map((p) => [p.pid, p.user, p.cpu, p.memMb, p.name]), [
      [1290, 'system', 4, 96, 'system_server'],
      [2, 'root', 0, 0, 'kthreadd'],
    ]);
    assert.equal(top.tasks, null);
  });

  test('failures and other texts give no table', () => {
    assert.equal(parseTopProcesses('Error: Command timed out'), null);
    assert.equal(parseTopProcesses('top: Unknown option b\nusage: top [-m max_procs]'), null);
    assert.equal(parseTopProcesses(''), null);
  });

  const sizes = [['4.3M', 4.3], ['1.5G', 1536], ['512K', 0.5], ['0', 0], ['98304K', 96], ['-', null]];
  for (const [text, mb] of sizes) test(`size ${text}`, () => assert.equal(topSizeMb(text), mb));
});

describe('dumpsys meminfo process table', () => {
  // Android 14 prints an RSS section before the PSS one; the PSS one counts.
  const current = [
    'Applications Memory Usage (in Kilobytes):',
    'Uptime: 8319342 Realtime: 8319342',
    '',
    '',
    'Total RSS by process:',
    '    601,780K: com.microsoft.skydrive (pid 19269)',
    '    367,220K: system (pid 1290)',
    '',
    'Total RSS by OOM adjustment:',
    '    678,196K: Native',
    '',
    'Total PSS by process:',
    '    343,738K: system (pid 1290)',
    '    157,012K: com.sec.android.app.launcher (pid 2426 / activities)',
    '     95,261K: com.google.android.gms.persistent (pid 20291) (user 10)',
    '          4K: bash (pid 9424)',
    '',
    'Total PSS by OOM adjustment:',
    '    571,338K: Native',
    '',
    'Total RAM: 5,557,260K (status normal)',
  ].join('\n');

  test('current releases: the PSS section, with activities and other users marked', () => {
    const mem = parseMeminfoProcesses(current);
    assert.equal(mem.measure, 'PSS');
    assert.deepEqual(mem.processes.map((p) => [p.name, p.pid, Math.round(p.memMb * 10) / 10, p.activities, p.androidUser]), [
      ['system', 1290, 335.7, false, null],
      ['com.sec.android.app.launcher', 2426, 153.3, true, null],
      ['com.google.android.gms.persistent', 20291, 93, false, 10],
      ['bash', 9424, 0, false, null],
    ]);
  });

  test('older releases: kB figures; an RSS-only dump is read as RSS', () => {
    const old = parseMeminfoProcesses('Total PSS by process:\n   331912 kB: system (pid 1290)\n    52616 kB: zygote (pid 859)\n\nTotal PSS by OOM adjustment:\n');
    assert.deepEqual(old.processes.map((p) => [p.name, p.pid, Math.round(p.memMb)]), [['system', 1290, 324], ['zygote', 859, 51]]);
    assert.equal(parseMeminfoProcesses('Total RSS by process:\n    1,024K: init (pid 1)\n').measure, 'RSS');
  });

  test("a single app's dump and failures give no table", () => {
    assert.equal(parseMeminfoProcesses('Applications Memory Usage (in Kilobytes):\n** MEMINFO in pid 13418 [com.funnyenglish.app] **\n'), null);
    assert.equal(parseMeminfoProcesses('Error: closed'), null);
  });
});

describe('memory in use', () => {
  test('total minus MemAvailable, whatever MemFree says', () => {
    const mem = memoryInUse(parseMemInfo('MemTotal:       11850652 kB\nMemFree:         1787020 kB\nMemAvailable:    4398048 kB\nCached:          3396688 kB\n'));
    assert.equal(mem.usedKb, 11850652 - 4398048);
    assert.equal(Math.round(mem.percent), 63);
    assert.equal(mem.basis, 'MemAvailable');
  });

  test('kernels without MemAvailable: free plus buffers and page cache, said so', () => {
    const mem = memoryInUse(parseMemInfo('MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 250 kB\n'));
    assert.equal(mem.usedKb, 600);
    assert.equal(mem.basis, 'MemFree + Buffers + Cached');
  });

  test('nothing to go on gives nothing', () => {
    assert.equal(memoryInUse(parseMemInfo('Error: closed')), null);
    assert.equal(memoryInUse(parseMemInfo('MemFree: 100 kB\n')), null);
  });
});

describe('storage volumes', () => {
  const volumes = (lines) => storageVolumes(parseDfTable(lines.join('\n')).rows)
    .map((v) => [v.kind, v.mount, v.also.join(' ')]);

  test('toybox -h: /data first with its views folded in, read-only images after, plumbing last', () => {
    assert.deepEqual(volumes([
      'Filesystem            Size  Used Avail Use% Mounted on',
      '/dev/block/dm-6       3.4G  3.4G  9.4M 100% /',
      'tmpfs                 2.7G  1.9M  2.7G   1% /dev',
      '/dev/block/dm-7       1.1G  1.1G  3.3M 100% /system_ext',
      '/dev/block/sda10       11M  212K   11M   2% /metadata',
      '/dev/block/loop9       24M   24M     0 100% /apex/com.android.art@341311000',
      '/dev/block/dm-45      110G   61G   48G  56% /data/user/0',
      '/dev/block/dm-45      110G   61G   48G  56% /data',
      '/dev/fuse             110G   61G   48G  56% /storage/emulated',
      '/dev/block/vold/public:179,25   29G   14G   16G  47% /mnt/media_rw/641D-15F4',
      '/dev/fuse              29G   14G   16G  47% /storage/641D-15F4',
    ]), [
      ['internal', '/data', '/data/user/0 /storage/emulated'],
      ['removable', '/mnt/media_rw/641D-15F4', '/storage/641D-15F4'],
      ['other', '/metadata', ''],
      ['system-image', '/', ''],
      ['system-image', '/system_ext', ''],
      ['plumbing', '/dev', ''],
      ['plumbing', '/apex/com.android.art@341311000', ''],
    ]);
  });

  test('1K blocks are shown as sizes; the FUSE view of /data is folded in', () => {
    const table = parseDfTable([
      'Filesystem                    1K-blocks     Used Available Use% Mounted on',
      '/dev/block/dm-43                4192256  2777976   1414280  67% /data',
      '/dev/fuse                       4192256  2777976   1414280  67% /mnt/installer/0/emulated',
    ].join('\n'));
    assert.deepEqual([table.rows[0].size, table.rows[0].used, table.rows[0].avail], ['4.0G', '2.6G', '1.3G']);
    assert.deepEqual(storageVolumes(table.rows).map((v) => [v.mount, v.also]), [['/data', ['/mnt/installer/0/emulated']]]);
  });

  test('old toolbox layout: /storage/emulated is /data seen again', () => {
    assert.deepEqual(volumes([
      'Filesystem               Size     Used     Free   Blksize',
      '/system                  2.0G     1.5G   440.4M   4096',
      '/data                   10.8G     8.4G     2.4G   4096',
      '/storage/emulated       10.8G     8.4G     2.4G   4096',
      '/storage               919.5M     0.0K   919.5M   4096',
    ]), [
      ['internal', '/data', '/storage/emulated'],
      ['system-image', '/system', ''],
      ['plumbing', '/storage', ''],
    ]);
  });
});

describe('battery wording', () => {
  const cases = [
    ['level only: no guessed state', 64, null, { percent: 64, state: null }],
    ['charging over USB', 64, { status: 'charging', powered_by: ['USB'], level: 64, scale: 100 }, { percent: 64, state: 'Charging from USB' }],
    ['full on a charger', 100, { status: 'full', powered_by: ['AC'], level: 100, scale: 100 }, { percent: 100, state: 'Fully charged, on a charger' }],
    ['discharging', 30, { status: 'discharging', powered_by: [] }, { percent: 30, state: 'On battery' }],
    ['plugged in but not charging', 80, { status: 'not charging', powered_by: ['USB'] }, { percent: 80, state: 'On USB, not charging' }],
    ['unknown status says nothing', 50, { status: 'unknown', powered_by: [] }, { percent: 50, state: null }],
    ['scale other than 100', null, { level: 3, scale: 4, status: 'discharging' }, { percent: 75, state: 'On battery' }],
  ];
  for (const [name, level, report, expected] of cases) {
    test(name, () => {
      const b = describeBattery(level, report);
      assert.deepEqual({ percent: b.percent, state: b.state }, expected);
    });
  }

  test('health and temperature, with concern only when they deserve it', () => {
    const ok = describeBattery(64, { health: 'good', temperature_c: 29.8, voltage_mv: 4211, technology: 'Li-ion' });
    assert.deepEqual(ok.details, [['Health', 'Good', false], ['Temperature', '29.8 °C', false], ['Voltage', '4.21 V', false], ['Technology', 'Li-ion', false]]);
    assert.equal(ok.concern, false);
    const hot = describeBattery(64, { health: 'overheat', temperature_c: 51 });
    assert.equal(hot.concern, true);
    assert.deepEqual(hot.details.map((d) => d[2]), [true, true]);
  });
});

describe('chart gaps', () => {
  const at = (s, cpu = 5, mem = 60) => ({ time: s * 1000, cpu, mem, interval: 5000 });
  const miss = (s) => ({ time: s * 1000, cpu: null, mem: null, interval: 5000 });

  test('an outage, a silent stretch and a gap still open', () => {
    assert.deepEqual(gaps([at(0), at(5), at(10)], 12000), []);
    // failed readings between 10 s and 40 s
    assert.deepEqual(gaps([at(5), at(10), miss(15), miss(20), at(40)], 41000), [[10000, 40000]]);
    // the tab was hidden: 90 s without any poll
    assert.deepEqual(gaps([at(0), at(90)], 91000), [[0, 90000]]);
    // still out: the gap runs to now
    assert.deepEqual(gaps([at(0), miss(5)], 30000), [[0, 30000]]);
  });
});

// The recorded outputs of real devices, where this checkout has them beside
// it (they are not part of the project).
describe('recorded device outputs', () => {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const dir = path.resolve(here, '../../../shared/fixtures/android');
  const skip = fs.existsSync(dir) ? false : `no recorded outputs at ${dir}`;
  const read = (name) => fs.readFileSync(path.join(dir, name), 'utf8');

  test('dumpsys meminfo of a phone: the PSS section, biggest first', { skip }, () => {
    const mem = parseMeminfoProcesses(read('dumpsys-meminfo.txt'));
    assert.equal(mem.measure, 'PSS');
    assert.ok(mem.processes.length > 100);
    assert.deepEqual([mem.processes[0].name, mem.processes[0].pid], ['system', 1290]);
  });

  test('df of a tablet: /data first, a bind of it folded, the SD card second', { skip }, () => {
    const v = storageVolumes(parseDfTable(read('df-galaxy-tab-a8.txt')).rows);
    assert.deepEqual([v[0].kind, v[0].mount, v[1].kind], ['internal', '/data', 'removable']);
    assert.ok(v[0].also.includes('/mnt/installer/0/emulated'));
  });

  test('/proc/meminfo of a phone: total minus MemAvailable', { skip }, () => {
    assert.equal(Math.round(memoryInUse(parseMemInfo(read('proc-meminfo.txt'))).percent), 63);
  });
});

describe('security patch age', () => {
  const now = new Date(2026, 11, 15);
  const cases = [
    ['this month', '2026-12-05', 'this month'],
    ['one month', '2026-11-01', '1 month old'],
    ['across a year', '2025-12-05', '12 months old'],
    ['two years and more', '2024-01-05', '2 years old'],
    ['not a date', 'unknown', null],
    ['a runner failure', 'Error: device offline', null],
    ['in the future', '2027-01-05', null],
  ];
  for (const [name, text, expected] of cases) test(name, () => assert.equal(patchAge(text, now), expected));
});
