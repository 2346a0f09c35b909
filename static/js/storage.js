// Turns df's rows into the volumes a person thinks in: internal storage
// first, then removable cards, other partitions, the read-only system
// images (always full, by design), and last the system's own plumbing
// (RAM disks, APEX module images), which the page folds away. Mounts of one
// device, and the storage views that Android layers over a volume (FUSE,
// sdcardfs) are one volume, shown once.
import { isSystemMount } from './parse.js';

export const VOLUME_KINDS = ['internal', 'removable', 'other', 'system-image', 'plumbing'];

// Partitions that Android mounts read-only from its system images.
const READ_ONLY_MOUNTS = new Set([
  '/', '/system', '/system_root', '/system_ext', '/product', '/vendor', '/odm',
  '/oem', '/vendor_dlkm', '/odm_dlkm', '/system_dlkm',
]);

// Views of a volume's files that report the figures of the volume beneath.
function isStorageView(row) {
  return (
    /^(\/dev\/fuse|sdcardfs|esdfs|\/data\/media)$/.test(row.filesystem) ||
    /^\/(storage|sdcard|mnt\/(runtime|installer|user|pass_through|androidwritable))(\/|$)/.test(row.mount)
  );
}

function kindOf(row) {
  if (row.mount === '/data') return 'internal';
  if (READ_ONLY_MOUNTS.has(row.mount)) return 'system-image';
  if (isSystemMount(row)) return 'plumbing';
  if (/^\/dev\/block\/vold\/public:/.test(row.filesystem) || /^\/mnt\/media_rw\//.test(row.mount)) return 'removable';
  return 'other';
}

const sameFigures = (a, b) => a.size === b.size && a.used === b.used && a.avail === b.avail;

/**
 * df rows -> [{ kind, mount, also: [mount], row }] ordered by VOLUME_KINDS,
 * df's order within a kind. `row` holds the figures (of the first mount
 * seen, or of /data), `also` the other mount points of the same volume.
 */
export function storageVolumes(rows) {
  const volumes = [];
  const byDevice = new Map();
  const views = [];
  for (const row of rows) {
    if (isStorageView(row) && !isSystemMount(row)) {
      views.push(row);
      continue;
    }
    const device = /^\/dev\/block\/(?!loop)/.test(row.filesystem) ? row.filesystem : null;
    const existing = device && byDevice.get(device);
    if (existing) {
      if (row.mount === '/data') {
        // /data names the volume best, wherever df listed it.
        existing.also.push(existing.mount);
        Object.assign(existing, { mount: row.mount, row, kind: 'internal' });
      } else {
        existing.also.push(row.mount);
      }
      continue;
    }
    const volume = { kind: kindOf(row), mount: row.mount, also: [], row };
    if (device) byDevice.set(device, volume);
    volumes.push(volume);
  }
  for (const row of views) {
    const under = volumes.find((v) => (v.kind === 'internal' || v.kind === 'removable') && sameFigures(v.row, row)) ??
      volumes.find((v) => v.kind === 'other' && sameFigures(v.row, row));
    if (under) under.also.push(row.mount);
    else volumes.push({ kind: /emulated/.test(row.mount) ? 'internal' : 'other', mount: row.mount, also: [], row });
  }
  const order = (v) => VOLUME_KINDS.indexOf(v.kind);
  return volumes.map((v, i) => ({ v, i })).sort((a, b) => order(a.v) - order(b.v) || a.i - b.i).map(({ v }) => v);
}
