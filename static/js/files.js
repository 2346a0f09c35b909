// The file manager page: lists device folders through /files/list and runs
// every operation through the /files/ routes. Names from the device are
// data: they only ever enter the page through textContent or as a value
// inside a URL's query (encodeURIComponent).
import { call, devicePresent, fetchFile, forThisDevice, problemNode, sendForm } from './api.js';
import { openDialog } from './dialog.js';
import { byId as $, el } from './dom.js';
import { fileList } from './filelist.js';
import { deviceGone } from './presence.js';

const state = { path: '/sdcard', parent: '/sdcard', menuFor: null };
// Work that ends sooner than this shows no busy sign (it would only flicker).
const BUSY_AFTER_MS = 300;
// Downloads up to this size are fetched by the page, which can say
// "Preparing…" and count the bytes; larger ones go straight to the browser.
const FETCHED_DOWNLOAD_MAX = 512 * 1024 * 1024;

function say(text, failed = false) {
  const status = $('status');
  status.replaceChildren(text);
  status.classList.toggle('is-failure', failed);
}

function sayProblem(lead, raw) {
  const status = $('status');
  status.replaceChildren(problemNode(lead, raw));
  status.classList.add('is-failure');
}

/** Runs `work` with the busy sign shown if it takes longer than BUSY_AFTER_MS. */
async function busy(label, work) {
  const sign = $('busy');
  const timer = setTimeout(() => {
    $('busy-text').textContent = label;
    sign.hidden = false;
  }, BUSY_AFTER_MS);
  $('browser').setAttribute('aria-busy', 'true');
  try {
    return await work();
  } finally {
    clearTimeout(timer);
    sign.hidden = true;
    $('browser').removeAttribute('aria-busy');
  }
}

// One answer shape for the /files/ routes: ok only when the service said
// so, `error` the service's words or the transport's.
async function request(url, options) {
  const answer = await call(url, options);
  const ok = answer.ok && answer.body?.success !== false;
  return { ok, status: answer.status, body: answer.body ?? {}, error: answer.body?.error ?? answer.problem ?? 'unknown failure', html: !answer.body && answer.status !== 0 };
}

function joinPath(folder, name) {
  return folder.endsWith('/') ? folder + name : `${folder}/${name}`;
}

export function downloadUrl(path) {
  return `/files/download?path=${encodeURIComponent(path)}`;
}

const baseName = (path) => path.slice(path.lastIndexOf('/') + 1) || path;

// ---- listing ----

const list = fileList($('listing'), {
  open: (entry) => load(entry.path),
  menu: (entry, button) => openMenu(entry, button),
  selection: (entries) => showSelection(entries),
});

function renderCrumbs(path) {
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
  $('crumbs').replaceChildren(...items);
}

// The device went away while the page was open: the same help and the same
// recovery as the device-missing page (the page reloads when it is back).
async function checkDevice(answer) {
  if (answer.html || (await devicePresent()) === false) {
    deviceGone();
    return false;
  }
  return true;
}

// `outcome` is what the reader should see once the folder is shown (the
// result of the operation that made the reload), in place of "Listed".
export async function load(path, outcome = null, { keepSelection = false } = {}) {
  say(`Listing ${path} …`);
  const answer = await busy(`Listing ${path}…`, () => request(`/files/list?path=${encodeURIComponent(path)}`));
  if (!answer.ok) {
    if (!(await checkDevice(answer))) return say(`Could not list ${path}: the device is not connected.`, true);
    return sayProblem(`Could not list ${path}`, answer.error);
  }
  const body = answer.body;
  const sameFolder = body.path === state.path;
  state.path = body.path;
  state.parent = body.parent;
  $('folder-title').textContent = `Folder ${body.path}`;
  $('goto-path').value = body.path;
  renderCrumbs(body.path);
  list.update(body.files ?? [], { keepSelection: keepSelection && sameFolder });
  const info = body.directory_info ?? {};
  const here = body.files?.length ?? 0;
  $('summary').textContent = `${here} ${here === 1 ? 'entry' : 'entries'} here; ${info.file_count} files and ${info.dir_count} folders below, ${info.total_size} in all`;
  if (outcome) say(outcome);
  else if (body.path !== path) say(`${path} is not there; showing ${body.path}`);
  else if (body.error) sayProblem(`Could not read ${body.path}`, body.error);
  else say(`Listed ${body.path}`);
}

// ---- the row menu ----

function menuItem(label, handler, danger = false) {
  const item = el('button', danger ? 'menu-item is-danger' : 'menu-item', label);
  item.type = 'button';
  item.setAttribute('role', 'menuitem');
  item.tabIndex = -1;
  item.addEventListener('click', () => {
    closeMenu();
    handler();
  });
  return item;
}

function openMenu(entry, button) {
  const menu = $('row-menu');
  const items = [];
  if (entry.is_directory) items.push(menuItem('Open', () => load(entry.path)));
  else items.push(menuItem('Download', () => download(entry)));
  items.push(
    menuItem('Rename…', () => renameEntry(entry)),
    menuItem('Copy to…', () => copyOrMove([entry], 'copy')),
    menuItem('Move to…', () => copyOrMove([entry], 'move')),
    menuItem('Properties', () => showProperties(entry.path)),
    menuItem('Delete…', () => deleteEntries([entry]), true),
  );
  menu.replaceChildren(...items);
  menu.setAttribute('aria-label', `Actions for ${entry.name}`);
  state.menuFor = button;
  button.setAttribute('aria-expanded', 'true');
  menu.showPopover();
  const box = button.getBoundingClientRect();
  const width = menu.offsetWidth;
  const height = menu.offsetHeight;
  const below = box.bottom + height + 8 < innerHeight;
  menu.style.left = `${Math.max(8, Math.min(box.right - width, innerWidth - width - 8))}px`;
  menu.style.top = `${below ? box.bottom + 4 : Math.max(8, box.top - height - 4)}px`;
  items[0].focus();
}

function closeMenu() {
  const menu = $('row-menu');
  if (menu.matches(':popover-open')) menu.hidePopover();
}

function wireMenu() {
  const menu = $('row-menu');
  menu.addEventListener('toggle', (event) => {
    if (event.newState !== 'closed') return;
    const button = state.menuFor;
    state.menuFor = null;
    if (button) {
      button.setAttribute('aria-expanded', 'false');
      if (menu.contains(document.activeElement) || document.activeElement === document.body) button.focus();
    }
  });
  menu.addEventListener('keydown', (event) => {
    const items = [...menu.querySelectorAll('[role=menuitem]')];
    const at = items.indexOf(document.activeElement);
    const go = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: items.length - 1 }[event.key];
    if (go !== undefined) {
      event.preventDefault();
      items[(go + items.length) % items.length].focus();
    } else if (event.key === 'Tab') {
      closeMenu();
    }
  });
}

// ---- operations ----

async function change(url, payload) {
  const answer = await busy('Working…', () => request(url, { method: 'POST', json: payload }));
  if (!answer.ok && !(await checkDevice(answer))) return { ok: false, error: 'the device is not connected' };
  return answer.ok ? { ok: true, message: answer.body.message } : { ok: false, error: answer.error };
}

async function runAll(entries, verb, one) {
  let done = 0;
  for (const entry of entries) {
    if (entries.length > 1) say(`${verb} ${done + 1} of ${entries.length}: ${entry.name} …`);
    const result = await one(entry);
    if (!result.ok) {
      await load(state.path, null, { keepSelection: true });
      sayProblem(`${verb} ${entry.path} failed${done ? ` (${done} of ${entries.length} done)` : ''}`, result.error);
      return false;
    }
    done += 1;
    if (entries.length === 1) {
      await load(state.path, result.message ?? `${verb} done`);
      return true;
    }
  }
  await load(state.path, `${verb}: ${done} of ${entries.length} done`);
  return true;
}

async function deleteEntries(entries) {
  const what = entries.length === 1
    ? `${entries[0].path}${entries[0].is_directory ? ' and everything in it' : ''}`
    : `these ${entries.length} entries${entries.some((e) => e.is_directory) ? ' (folders with everything in them)' : ''}`;
  const sure = await openDialog({ title: entries.length === 1 ? 'Delete this entry?' : `Delete ${entries.length} entries?`, text: `Delete ${what}? This cannot be undone.`, confirm: 'Delete', danger: true });
  if (sure) await runAll(entries, 'Delete', (e) => change('/files/delete', { path: e.path }));
}

async function renameEntry(entry) {
  const name = await openDialog({ title: 'Rename', text: entry.path, field: { label: 'New name', value: entry.name }, confirm: 'Rename' });
  if (name) await runAll([entry], 'Rename', () => change('/files/rename', { old_path: entry.path, new_name: name }));
}

async function copyOrMove(entries, verb) {
  const title = verb === 'copy' ? 'Copy' : 'Move';
  if (entries.length === 1) {
    const [entry] = entries;
    const destination = await openDialog({ title, text: entry.path, field: { label: 'Destination path', value: joinPath(state.path, entry.name) }, confirm: title });
    if (destination) await runAll(entries, title, () => change(`/files/${verb}`, { source: entry.path, destination }));
    return;
  }
  const folder = await openDialog({ title: `${title} ${entries.length} entries`, text: 'Each keeps its name in the destination folder.', field: { label: 'Destination folder', value: state.path }, confirm: title });
  if (folder) await runAll(entries, title, (e) => change(`/files/${verb}`, { source: e.path, destination: joinPath(folder, e.name) }));
}

async function showProperties(path) {
  const answer = await busy('Reading properties…', () => request(`/files/properties?path=${encodeURIComponent(path)}`));
  if (!answer.ok) return sayProblem(`Could not read the properties of ${path}`, answer.error);
  const p = answer.body.properties;
  const dl = el('dl', 'properties');
  for (const [label, value] of [['Path', p.path], ['Type', p.file_type], ['MD5', p.md5], ['stat', p.stat]]) {
    dl.append(el('dt', null, label));
    const dd = el('dd');
    dd.append(el('pre', 'mono', value));
    dl.append(dd);
  }
  await openDialog({ title: 'Properties', body: dl, confirm: 'Close', cancel: null });
}

// ---- downloads ----

function saveBlob(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = el('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

// The device sends the whole file to the service before the browser sees a
// byte, so the page says "Preparing…" meanwhile and hands the file to the
// browser once it is here.
async function download(entry) {
  const bytes = /^\d+$/.test(entry.size ?? '') ? Number(entry.size) : null;
  const url = downloadUrl(entry.path);
  if (bytes == null || bytes > FETCHED_DOWNLOAD_MAX) {
    say(`Preparing ${entry.name}… your browser shows the download once the device has sent it.`);
    const link = el('a');
    link.href = forThisDevice(url);
    link.download = entry.name;
    document.body.append(link);
    link.click();
    link.remove();
    return true;
  }
  say(`Preparing ${entry.name}…`);
  const file = await busy(`Preparing ${entry.name}…`, () => fetchFile(url));
  if (!file.ok) {
    if (file.status === 0) say(`Download of ${entry.name} failed: the service did not answer.`, true);
    else sayProblem(`Download of ${entry.name} failed`, file.problem);
    return false;
  }
  saveBlob(file.blob, entry.name);
  say(`Downloaded ${entry.name}.`);
  return true;
}

async function downloadMany(entries) {
  const files = entries.filter((e) => !e.is_directory);
  let done = 0;
  for (const entry of files) {
    if (!(await download(entry))) return;
    done += 1;
  }
  const skipped = entries.length - files.length;
  say(`Downloaded ${done} ${done === 1 ? 'file' : 'files'}${skipped ? `; ${skipped} ${skipped === 1 ? 'folder' : 'folders'} left out (folders download one file at a time)` : ''}.`);
}

// ---- selection ----

function showSelection(entries) {
  const bar = $('selection-bar');
  bar.hidden = entries.length === 0;
  $('selection-count').textContent = `${entries.length} selected`;
  $('sel-download').disabled = !entries.some((e) => !e.is_directory);
}

// ---- upload ----

async function uploadOne(file) {
  const form = new FormData();
  form.append('destination', state.path);  // before the file: the server reads in order
  form.append('file', file, file.name);
  const progress = $('upload-progress');
  progress.hidden = false;
  progress.value = 0;
  const answer = await sendForm('/files/upload', form, (percent) => { progress.value = percent; });
  progress.hidden = true;
  const body = answer.body ?? { error: answer.problem };
  if (typeof body.error !== 'string' && answer.problem) body.error = answer.problem;
  return { ok: answer.ok && body.success === true, body };
}

async function upload(files) {
  let message = '';
  for (const file of files) {
    say(`Uploading ${file.name} …`);
    const { ok, body } = await uploadOne(file);
    if (!ok) {
      sayProblem(`Upload of ${file.name} failed`, body.error ?? 'unknown failure');
      return;
    }
    message = files.length === 1 ? body.message : `${files.length} files uploaded`;
  }
  await load(state.path, message);
}

// ---- search ----

function actionButton(text, label, handler) {
  const button = el('button', 'btn btn-small', text);
  button.type = 'button';
  if (label) button.setAttribute('aria-label', label);
  button.addEventListener('click', handler);
  return button;
}

function showFound(title, rows) {
  const found = $('found');
  const heading = el('h3', null, title);
  if (rows.length === 0) {
    found.replaceChildren(heading, el('p', 'muted', 'Nothing found.'));
    return;
  }
  const ul = el('ul', 'found-list');
  for (const row of rows) {
    const li = el('li');
    const name = el('span', 'file-name', row.name);
    name.title = row.name;
    li.append(name);
    if (row.size) li.append(el('span', 'muted found-size', row.size));
    const folder = row.name.slice(0, row.name.lastIndexOf('/')) || '/';
    const actions = el('span', 'found-actions');
    actions.append(
      actionButton('Open folder', null, () => load(folder).then(() => list.reveal(row.name))),
      actionButton('Download', null, () => download({ name: baseName(row.name), path: row.name, size: typeof row.bytes === 'number' ? String(row.bytes) : row.bytes })),
    );
    li.append(actions);
    ul.append(li);
  }
  found.replaceChildren(heading, ul);
}

async function search(q) {
  say(`Searching ${state.path} for “${q}” …`);
  const answer = await busy('Searching…', () => request(`/files/search?q=${encodeURIComponent(q)}&path=${encodeURIComponent(state.path)}`));
  if (!answer.ok) return sayProblem('Search failed', answer.error);
  say(`${answer.body.count} found`);
  showFound(`Names containing “${q}” in ${state.path}`, answer.body.files.map((name) => ({ name })));
}

async function bigFiles(minSize) {
  say(`Looking for files over ${minSize} MB in ${state.path} …`);
  const answer = await busy('Searching…', () => request(`/files/big_files?path=${encodeURIComponent(state.path)}&min_size=${encodeURIComponent(minSize)}`));
  if (!answer.ok) return sayProblem('Search failed', answer.error);
  say(`${answer.body.count} found`);
  showFound(`Files over ${minSize} MB in ${state.path}, largest first`, answer.body.files);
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
  wireMenu();
  $('go-parent').addEventListener('click', () => load(state.parent));
  $('reload').addEventListener('click', () => load(state.path, null, { keepSelection: true }));
  $('goto-form').addEventListener('submit', (event) => {
    event.preventDefault();
    load($('goto-path').value || '/');
  });
  $('new-folder').addEventListener('click', async () => {
    const name = await openDialog({ title: 'New folder', text: `In ${state.path}`, field: { label: 'Folder name', value: '' }, confirm: 'Create' });
    if (name) await runAll([{ name, path: joinPath(state.path, name) }], 'Create folder', () => change('/files/create_folder', { path: state.path, name }));
  });
  $('upload-input').addEventListener('change', async (event) => {
    await upload([...event.target.files]);
    event.target.value = '';
  });
  $('sel-download').addEventListener('click', () => downloadMany(list.selected()));
  $('sel-copy').addEventListener('click', () => copyOrMove(list.selected(), 'copy'));
  $('sel-move').addEventListener('click', () => copyOrMove(list.selected(), 'move'));
  $('sel-delete').addEventListener('click', () => deleteEntries(list.selected()));
  $('sel-clear').addEventListener('click', () => list.clearSelection());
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
  // Other pages link to a folder (the scan's "Open folder").
  load(new URLSearchParams(location.search).get('path') || state.path);
}

start();
