// The file manager page: lists device folders through /files/list and runs
// every operation through the /files/ routes. Names from the device are
// data: they only ever enter the page through textContent or as a value
// inside a URL's query (encodeURIComponent).
import { sortableTable } from './table.js';
import { byId as $, el } from './dom.js';

const state = { path: '/sdcard', parent: '/sdcard' };

function say(text, failed = false) {
  const status = $('status');
  status.textContent = text;
  status.classList.toggle('is-failure', failed);
}

async function getJson(url) {
  const response = await fetch(url, { headers: { Accept: 'application/json' } });
  let body = {};
  try { body = await response.json(); } catch { body = { error: `Answer ${response.status} was not JSON` }; }
  return { ok: response.ok && body.success !== false, status: response.status, body };
}

async function postJson(url, payload) {
  const response = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
    body: JSON.stringify(payload),
  });
  let body = {};
  try { body = await response.json(); } catch { body = { error: `Answer ${response.status} was not JSON` }; }
  return { ok: response.ok && body.success !== false, body };
}

function joinPath(folder, name) {
  return folder.endsWith('/') ? folder + name : `${folder}/${name}`;
}

export function downloadUrl(path) {
  return `/files/download?path=${encodeURIComponent(path)}`;
}

// ---- dialog ----

function ask({ title, text = '', label = null, value = '', ok = 'OK', body = null }) {
  const dialog = $('dialog');
  $('dialog-title').textContent = title;
  $('dialog-text').textContent = text;
  $('dialog-field').hidden = label == null;
  $('dialog-label').textContent = label ?? '';
  $('dialog-input').value = value;
  $('dialog-input').required = label != null;
  $('dialog-ok').textContent = ok;
  $('dialog-cancel').hidden = body != null;
  $('dialog-body').replaceChildren(...(body ? [body] : []));
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => {
      if (dialog.returnValue !== 'ok') resolve(null);
      else resolve(label != null ? $('dialog-input').value : true);
    }, { once: true });
    dialog.returnValue = '';
    dialog.showModal();
    if (label != null) $('dialog-input').select();
  });
}

// ---- listing ----

// Outline icons in the navigation's style (paths on a 24-unit grid).
const ICON_PATHS = {
  folder: ['M3 6a1 1 0 0 1 1-1h5l2 2h9a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z'],
  link: ['M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1', 'M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1'],
  file: ['M6 3h9l4 4v14H6z', 'M15 3v4h4'],
};

function icon(kind) {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('class', `file-icon icon-${kind}`);
  for (const d of ICON_PATHS[kind]) {
    const p = document.createElementNS(ns, 'path');
    p.setAttribute('d', d);
    svg.append(p);
  }
  return svg;
}

function kindOf(entry) {
  if (entry.is_directory) return 'folder';
  if (entry.is_link) return 'link';
  return 'file';
}

function actionButton(text, label, handler) {
  const button = el('button', 'btn btn-small', text);
  button.type = 'button';
  button.setAttribute('aria-label', label);
  button.addEventListener('click', handler);
  return button;
}

function nameCell(entry, td) {
  const kind = kindOf(entry);
  td.append(icon(kind));
  if (entry.is_directory) {
    const open = el('button', 'link-button file-name', entry.name);
    open.type = 'button';
    open.addEventListener('click', () => load(entry.path));
    td.append(open);
  } else {
    td.append(el('span', 'file-name', entry.name));
  }
  if (entry.link_target) td.append(el('span', 'muted link-target', ` → ${entry.link_target}`));
}

function actionsCell(entry, td) {
  const name = entry.name;
  if (!entry.is_directory) {
    const link = el('a', 'btn btn-small', 'Download');
    link.href = downloadUrl(entry.path);
    link.setAttribute('aria-label', `Download ${name}`);
    td.append(link);
  }
  td.append(
    actionButton('Rename', `Rename ${name}`, () => renameEntry(entry)),
    actionButton('Copy', `Copy ${name}`, () => copyOrMove(entry, 'copy')),
    actionButton('Move', `Move ${name}`, () => copyOrMove(entry, 'move')),
    actionButton('Properties', `Properties of ${name}`, () => showProperties(entry.path)),
    actionButton('Delete', `Delete ${name}`, () => deleteEntry(entry)),
  );
}

const bytesOf = (entry) => (/^\d+$/.test(entry.size) ? Number(entry.size) : null);

let table = null;
function listingTable() {
  if (!table) {
    table = sortableTable($('listing'), {
      label: 'Folder contents',
      noun: 'entries',
      limit: 500,
      sort: { key: 'name', descending: false },
      columns: [
        // Folders stay together above the files whichever way names sort.
        { key: 'name', label: 'Name', value: (e) => `${e.is_directory ? 0 : 1}${e.name.toLowerCase()}`, cell: nameCell },
        { key: 'size', label: 'Size', numeric: true, value: (e) => (e.is_directory ? null : bytesOf(e)), text: (e) => (e.is_directory ? '' : e.size_hr) },
        { key: 'date', label: 'Modified', value: (e) => e.date || null, text: (e) => e.date },
        { key: 'permissions', label: 'Permissions', className: 'mono', value: (e) => e.permissions },
        { key: 'owner', label: 'Owner', value: (e) => e.owner },
        { key: 'actions', label: 'Actions', value: () => null, cell: actionsCell },
      ],
    });
  }
  return table;
}

function renderCrumbs(path) {
  const list = $('crumbs');
  const parts = path.split('/').filter(Boolean);
  const items = [];
  const root = el('li');
  const rootButton = el('button', 'link-button', '/');
  rootButton.type = 'button';
  rootButton.addEventListener('click', () => load('/'));
  root.append(rootButton);
  items.push(root);
  let at = '';
  parts.forEach((part, i) => {
    at += `/${part}`;
    const li = el('li');
    if (i === parts.length - 1) {
      const here = el('span', null, part);
      here.setAttribute('aria-current', 'location');
      li.append(here);
    } else {
      const target = at;
      const button = el('button', 'link-button', part);
      button.type = 'button';
      button.addEventListener('click', () => load(target));
      li.append(button);
    }
    items.push(li);
  });
  list.replaceChildren(...items);
}

// `outcome` is what the reader should see once the folder is shown (the
// result of the operation that made the reload), in place of "Listed".
export async function load(path, outcome = null) {
  say(`Listing ${path} …`);
  const { ok, body } = await getJson(`/files/list?path=${encodeURIComponent(path)}`);
  if (!ok) {
    say(`Could not list ${path}: ${body.error ?? 'unknown failure'}`, true);
    return;
  }
  state.path = body.path;
  state.parent = body.parent;
  $('folder-title').textContent = `Folder ${body.path}`;
  $('goto-path').value = body.path;
  renderCrumbs(body.path);
  listingTable().update(body.files);
  const info = body.directory_info ?? {};
  $('summary').textContent =
    `${info.file_count} files and ${info.dir_count} folders below, ${info.total_size} in all`;
  if (outcome) say(outcome);
  else say(body.path === path ? `Listed ${body.path}` : `${path} is not there; showing ${body.path}`);
}

// ---- operations ----

async function change(url, payload, done) {
  const { ok, body } = await postJson(url, payload);
  if (ok) {
    await load(state.path, body.message ?? done);
  } else {
    say(`Failed: ${body.error ?? 'unknown failure'}`, true);
  }
}

async function deleteEntry(entry) {
  const sure = await ask({ title: 'Delete', text: `Delete ${entry.path}${entry.is_directory ? ' and everything in it' : ''}? This cannot be undone.`, ok: 'Delete' });
  if (sure) await change('/files/delete', { path: entry.path });
}

async function renameEntry(entry) {
  const name = await ask({ title: 'Rename', text: entry.path, label: 'New name', value: entry.name, ok: 'Rename' });
  if (name) await change('/files/rename', { old_path: entry.path, new_name: name });
}

async function copyOrMove(entry, verb) {
  const title = verb === 'copy' ? 'Copy' : 'Move';
  const destination = await ask({ title, text: entry.path, label: 'Destination path', value: joinPath(state.path, entry.name), ok: title });
  if (destination) await change(`/files/${verb}`, { source: entry.path, destination });
}

async function showProperties(path) {
  const { ok, body } = await getJson(`/files/properties?path=${encodeURIComponent(path)}`);
  if (!ok) {
    say(`Failed: ${body.error ?? 'unknown failure'}`, true);
    return;
  }
  const p = body.properties;
  const list = el('dl', 'properties');
  for (const [label, value] of [['Path', p.path], ['Type', p.file_type], ['MD5', p.md5], ['stat', p.stat]]) {
    list.append(el('dt', null, label));
    const dd = el('dd');
    dd.append(el('pre', 'mono', value));
    list.append(dd);
  }
  await ask({ title: 'Properties', body: list, ok: 'Close' });
}

// ---- upload ----

function uploadOne(file) {
  return new Promise((resolve) => {
    const form = new FormData();
    form.append('destination', state.path);  // before the file: the server reads in order
    form.append('file', file, file.name);
    const xhr = new XMLHttpRequest();
    const progress = $('upload-progress');
    progress.hidden = false;
    progress.value = 0;
    xhr.upload.addEventListener('progress', (event) => {
      if (event.lengthComputable) progress.value = Math.round((100 * event.loaded) / event.total);
    });
    xhr.addEventListener('loadend', () => {
      let body = {};
      try { body = JSON.parse(xhr.responseText); } catch { body = { error: `Answer ${xhr.status}` }; }
      progress.hidden = true;
      resolve({ ok: xhr.status === 200 && body.success === true, body });
    });
    xhr.open('POST', '/files/upload');
    xhr.setRequestHeader('Accept', 'application/json');
    xhr.send(form);
  });
}

async function upload(files) {
  let message = '';
  for (const file of files) {
    say(`Uploading ${file.name} …`);
    const { ok, body } = await uploadOne(file);
    if (!ok) {
      say(`Upload of ${file.name} failed: ${body.error ?? 'unknown failure'}`, true);
      return;
    }
    message = files.length === 1 ? body.message : `${files.length} files uploaded`;
  }
  await load(state.path, message);
}

// ---- search ----

function showFound(title, rows) {
  const found = $('found');
  const heading = el('h3', null, title);
  if (rows.length === 0) {
    found.replaceChildren(heading, el('p', 'muted', 'Nothing found.'));
    return;
  }
  const list = el('ul', 'found-list');
  for (const row of rows) {
    const li = el('li');
    li.append(el('span', 'file-name', row.name));
    if (row.size) li.append(el('span', 'muted', ` ${row.size}`));
    const folder = row.name.slice(0, row.name.lastIndexOf('/')) || '/';
    li.append(' ', actionButton('Open folder', `Open the folder of ${row.name}`, () => load(folder)));
    const link = el('a', 'btn btn-small', 'Download');
    link.href = downloadUrl(row.name);
    link.setAttribute('aria-label', `Download ${row.name}`);
    li.append(' ', link);
    list.append(li);
  }
  found.replaceChildren(heading, list);
}

async function search(q) {
  say(`Searching ${state.path} for “${q}” …`);
  const { ok, body } = await getJson(`/files/search?q=${encodeURIComponent(q)}&path=${encodeURIComponent(state.path)}`);
  if (!ok) return say(`Search failed: ${body.error ?? 'unknown failure'}`, true);
  say(`${body.count} found`);
  showFound(`Names containing “${q}” in ${state.path}`, body.files.map((name) => ({ name })));
}

async function bigFiles(minSize) {
  say(`Looking for files over ${minSize} MB in ${state.path} …`);
  const { ok, body } = await getJson(`/files/big_files?path=${encodeURIComponent(state.path)}&min_size=${encodeURIComponent(minSize)}`);
  if (!ok) return say(`Search failed: ${body.error ?? 'unknown failure'}`, true);
  say(`${body.count} found`);
  showFound(`Files over ${minSize} MB in ${state.path}, largest first`, body.files);
}

// ---- wiring ----

function start() {
  for (const fill of document.querySelectorAll('.usage-fill[data-percent]')) {
    const percent = Math.max(0, Math.min(100, parseFloat(fill.dataset.percent) || 0));
    fill.style.width = `${percent}%`;
    const bar = fill.parentElement;
    bar.classList.add(percent >= 90 ? 'level-bad' : percent >= 75 ? 'level-warn' : 'level-good');
  }
  for (const button of document.querySelectorAll('.open-volume')) {
    button.addEventListener('click', () => load(button.dataset.path));
  }
  $('go-parent').addEventListener('click', () => load(state.parent));
  $('reload').addEventListener('click', () => load(state.path));
  $('goto-form').addEventListener('submit', (event) => {
    event.preventDefault();
    load($('goto-path').value || '/');
  });
  $('folder-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const name = $('folder-name').value;
    if (!name) return;
    await change('/files/create_folder', { path: state.path, name });
    $('folder-name').value = '';
  });
  $('upload-input').addEventListener('change', async (event) => {
    await upload([...event.target.files]);
    event.target.value = '';
  });
  const zone = $('browser');
  zone.addEventListener('dragover', (event) => {
    event.preventDefault();
    zone.classList.add('drop-target');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('drop-target'));
  zone.addEventListener('drop', async (event) => {
    event.preventDefault();
    zone.classList.remove('drop-target');
    if (event.dataTransfer?.files?.length) await upload([...event.dataTransfer.files]);
  });
  $('search-form').addEventListener('submit', (event) => {
    event.preventDefault();
    search($('search-q').value);
  });
  $('big-form').addEventListener('submit', (event) => {
    event.preventDefault();
    bigFiles($('big-min').value || '0');
  });
  load(state.path);
}

if (typeof document !== 'undefined') start();
