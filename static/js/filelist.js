// A folder's entries as a list that draws only the rows on screen, so a
// folder of ten thousand entries costs the same to show and to sort as one
// of fifty. Sorting works on keys worked out once when the entries arrive
// (no string lowering or number parsing inside the comparison). Rows have
// one fixed height (the list's --row-h), which is what lets the list know
// which rows are on screen from the scroll position alone.
import { el } from './dom.js';

const COLLATOR = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

export const COLUMNS = [
  { key: 'name', label: 'Name' },
  { key: 'size', label: 'Size', numeric: true },
  { key: 'date', label: 'Modified' },
  { key: 'permissions', label: 'Permissions', wide: true },
  { key: 'owner', label: 'Owner', wide: true },
];

/** Entries as they came from /files/list -> rows with their sort keys. */
export function prepareRows(entries) {
  return entries.map((entry) => ({
    entry,
    folder: entry.is_directory ? 0 : 1,
    name: entry.name,
    bytes: !entry.is_directory && /^\d+$/.test(entry.size) ? Number(entry.size) : null,
    date: entry.date || null,
    permissions: entry.permissions ?? '',
    owner: entry.owner ?? '',
  }));
}

/**
 * Sorts rows in place: folders above files whatever the key; entries
 * without a value (a folder's size, a missing date) after those with one.
 */
export function sortRows(rows, key, descending) {
  const sign = descending ? -1 : 1;
  let compare;
  if (key === 'size') compare = (a, b) => a.bytes - b.bytes;
  else if (key === 'name') compare = (a, b) => COLLATOR.compare(a.name, b.name);
  else compare = (a, b) => (a[key] < b[key] ? -1 : a[key] > b[key] ? 1 : 0);
  const valueKey = key === 'size' ? 'bytes' : key;
  rows.sort((a, b) => {
    if (a.folder !== b.folder) return a.folder - b.folder;
    const va = a[valueKey];
    const vb = b[valueKey];
    if (va == null || vb == null) {
      if (va == null && vb == null) return COLLATOR.compare(a.name, b.name);
      return va == null ? 1 : -1;
    }
    return sign * compare(a, b) || COLLATOR.compare(a.name, b.name);
  });
  return rows;
}

/** The rows [first, last) to draw for a scroll position, with `spare` rows either side. */
export function visibleRange(scrollTop, height, rowHeight, count, spare = 8) {
  if (count === 0 || rowHeight <= 0) return [0, 0];
  // A scroll position past the end (the list just got shorter) still
  // draws the last screenful.
  const top = Math.min(Math.floor(scrollTop / rowHeight), count - Math.ceil(height / rowHeight));
  const first = Math.max(0, top - spare);
  const last = Math.min(count, Math.ceil((scrollTop + height) / rowHeight) + spare);
  return [first, Math.max(first, last)];
}

const ICON_PATHS = {
  folder: ['M3 6a1 1 0 0 1 1-1h5l2 2h9a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z'],
  link: ['M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1', 'M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1'],
  file: ['M6 3h9l4 4v14H6z', 'M15 3v4h4'],
  more: ['M5 12h.01M12 12h.01M19 12h.01'],
};

export function icon(kind, className = 'file-icon') {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('class', `${className} icon-${kind}`);
  for (const d of ICON_PATHS[kind]) {
    const p = document.createElementNS(ns, 'path');
    p.setAttribute('d', d);
    svg.append(p);
  }
  return svg;
}

export const kindOf = (entry) => (entry.is_directory ? 'folder' : entry.is_link ? 'link' : 'file');

/**
 * handlers.open(entry)           a folder's name was chosen
 * handlers.menu(entry, button)   a row's action button was pressed
 * handlers.selection(entries)    the selection changed
 */
export function fileList(container, handlers) {
  const state = { rows: [], key: 'name', descending: false, selected: new Set(), drawn: [-1, -1] };

  const head = el('div', 'flist-head');
  const all = el('input');
  all.type = 'checkbox';
  all.id = 'select-all';
  all.setAttribute('aria-label', 'Select every entry');
  const allCell = el('span', 'fcell fcheck');
  allCell.append(all);
  head.append(allCell);
  const sortButtons = new Map();
  for (const column of COLUMNS) {
    const button = el('button', `sort-button fcell fcol-${column.key}`);
    button.type = 'button';
    button.append(el('span', null, column.label), el('span', 'sort-mark'));
    button.lastChild.setAttribute('aria-hidden', 'true');
    button.addEventListener('click', () => {
      if (state.key === column.key) state.descending = !state.descending;
      else Object.assign(state, { key: column.key, descending: Boolean(column.numeric) });
      resort();
    });
    sortButtons.set(column.key, button);
    head.append(button);
  }
  head.append(el('span', 'fcell fcol-menu'));

  const sortNote = el('p', 'visually-hidden');
  sortNote.setAttribute('aria-live', 'polite');
  const viewport = el('div', 'flist-viewport');
  viewport.tabIndex = 0;
  viewport.setAttribute('role', 'region');
  viewport.setAttribute('aria-label', 'Folder contents');
  const list = el('ul', 'flist-rows');
  viewport.append(list);
  const empty = el('p', 'muted flist-empty', 'This folder is empty.');
  empty.hidden = true;
  container.replaceChildren(head, sortNote, viewport, empty);
  container.classList.add('flist');

  const rowHeight = () => parseFloat(getComputedStyle(viewport).getPropertyValue('--row-h')) || 38;

  function rowNode(row, index) {
    const { entry } = row;
    const li = el('li', `frow kind-${kindOf(entry)}`);
    li.style.transform = `translateY(${index * rowHeight()}px)`;
    li.setAttribute('aria-posinset', String(index + 1));
    li.setAttribute('aria-setsize', String(state.rows.length));
    li.dataset.path = entry.path;
    const checkCell = el('span', 'fcell fcheck');
    const check = el('input');
    check.type = 'checkbox';
    check.checked = state.selected.has(entry.path);
    check.setAttribute('aria-label', `Select ${entry.name}`);
    check.addEventListener('change', () => {
      if (check.checked) state.selected.add(entry.path);
      else state.selected.delete(entry.path);
      li.classList.toggle('is-selected', check.checked);
      selectionChanged();
    });
    li.classList.toggle('is-selected', check.checked);
    checkCell.append(check);

    const nameCell = el('span', 'fcell fcol-name');
    nameCell.append(icon(kindOf(entry)));
    const full = entry.link_target ? `${entry.name} → ${entry.link_target}` : entry.name;
    // A folder's name opens it, a file's name opens its actions; either way
    // the name is a control, so focus (as hover) shows it whole.
    const name = el('button', 'file-name', entry.name);
    name.type = 'button';
    name.title = full;
    name.dataset.full = full;
    nameCell.append(name);
    if (entry.link_target) nameCell.append(el('span', 'muted link-target', `→ ${entry.link_target}`));

    const size = el('span', 'fcell fcol-size num', entry.is_directory ? '' : entry.size_hr);
    const date = el('span', 'fcell fcol-date', entry.date);
    const perms = el('span', 'fcell fcol-permissions mono', entry.permissions);
    const owner = el('span', 'fcell fcol-owner', entry.owner);
    const menuCell = el('span', 'fcell fcol-menu');
    const more = el('button', 'icon-button row-menu-button');
    more.type = 'button';
    more.setAttribute('aria-haspopup', 'menu');
    more.append(icon('more', 'more-icon'), el('span', 'visually-hidden', `Actions for ${entry.name}`));
    more.addEventListener('click', () => handlers.menu(entry, more));
    name.addEventListener('click', () => (entry.is_directory ? handlers.open(entry) : handlers.menu(entry, more)));
    menuCell.append(more);
    li.append(checkCell, nameCell, size, date, perms, owner, menuCell);
    return li;
  }

  function draw(force = false) {
    const h = rowHeight();
    const [first, last] = visibleRange(viewport.scrollTop, viewport.clientHeight || h * 20, h, state.rows.length);
    if (!force && first === state.drawn[0] && last === state.drawn[1]) return;
    state.drawn = [first, last];
    const nodes = [];
    for (let i = first; i < last; i++) nodes.push(rowNode(state.rows[i], i));
    list.replaceChildren(...nodes);
  }

  function layout() {
    list.style.height = `${state.rows.length * rowHeight()}px`;
    empty.hidden = state.rows.length > 0;
    viewport.hidden = state.rows.length === 0;
    draw(true);
  }

  function marks() {
    for (const [key, button] of sortButtons) {
      const on = key === state.key;
      button.querySelector('.sort-mark').textContent = on ? (state.descending ? '▼' : '▲') : '';
      button.classList.toggle('is-sorted', on);
    }
    const label = COLUMNS.find((c) => c.key === state.key).label.toLowerCase();
    sortNote.textContent = `Sorted by ${label}, ${state.descending ? 'descending' : 'ascending'}, folders first.`;
    viewport.dataset.sort = `${state.key} ${state.descending ? 'descending' : 'ascending'}`;
  }

  function resort() {
    sortRows(state.rows, state.key, state.descending);
    marks();
    layout();
  }

  function selectionChanged() {
    const count = state.selected.size;
    all.checked = count > 0 && count === state.rows.length;
    all.indeterminate = count > 0 && count < state.rows.length;
    handlers.selection(selectedEntries());
  }

  function selectedEntries() {
    return state.rows.filter((r) => state.selected.has(r.entry.path)).map((r) => r.entry);
  }

  all.addEventListener('change', () => {
    state.selected = all.checked ? new Set(state.rows.map((r) => r.entry.path)) : new Set();
    draw(true);
    selectionChanged();
  });

  let frame = 0;
  viewport.addEventListener('scroll', () => {
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      draw();
    });
  });
  // A width change can change the row height (the compact list).
  new ResizeObserver(() => layout()).observe(viewport);

  return {
    /** A new folder's entries; `keepSelection` after an operation in the same folder. */
    update(entries, { keepSelection = false } = {}) {
      state.rows = prepareRows(entries);
      const present = new Set(entries.map((e) => e.path));
      state.selected = keepSelection ? new Set([...state.selected].filter((p) => present.has(p))) : new Set();
      viewport.scrollTop = 0;
      resort();
      selectionChanged();
    },
    clearSelection() {
      state.selected = new Set();
      draw(true);
      selectionChanged();
    },
    selected: selectedEntries,
    /** Scrolls the row of `path` into view (after a rename or a search). */
    reveal(path) {
      const index = state.rows.findIndex((r) => r.entry.path === path);
      if (index >= 0) viewport.scrollTop = index * rowHeight();
      draw();
    },
    get count() {
      return state.rows.length;
    },
  };
}
