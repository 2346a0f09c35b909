// The app manager: tabs, the filter, details on demand, and every way to
// take an app out of use or give it back: Disable (reversible), Uninstall (a
// user app: permanent), Remove for the user (a system app: restorable),
// Uninstall updates (back to the factory version, data wiped), and the
// "Disabled" and "Removed" tabs. Every question and every answer says
// whether the step can be undone. Package names and labels are device text:
// they only ever go into the page as text. The phone lists package names
// only; the apps' labels are read afterwards (/app_manager/labels, a batch
// at a time) and replace the names as they arrive, the lists sorted A–Z by
// what they show.
import { call, confirmAction } from './api.js';
import { byId, el } from './dom.js';

const tabs = [...document.querySelectorAll('[role="tab"]')];
const filter = byId('app-filter');
const outcome = byId('app-outcome');
const lists = { user: byId('list-user'), system: byId('list-system'), disabled: byId('list-disabled'), removed: byId('list-removed') };
// Tabs whose list is read when first opened, and again after a change.
const lazy = {
  removed: { url: '/app_manager/removed_apps', member: 'removed_apps', loaded: false, status: byId('removed-status') },
  disabled: { url: '/app_manager/disabled_apps', member: 'disabled_apps', loaded: false, status: byId('disabled-status') },
};
const byName = (a, b) => a.localeCompare(b, undefined, { sensitivity: 'base' });
// Labels known so far, by package name (rows made later take theirs).
const labels = new Map();
// What a row is sorted by: its label, else its package name.
const shownName = (row) => row.dataset.label ?? row.dataset.package;
const byShown = (a, b) => byName(shownName(a), shownName(b)) || byName(a.dataset.package, b.dataset.package);

function say(text, failed = false) {
  outcome.textContent = text;
  outcome.classList.toggle('is-failure', failed);
  outcome.classList.add('is-shown');
}

function button(label, name, onClick, extraClass = '') {
  const b = el('button', `btn btn-small ${extraClass}`.trim(), label);
  b.type = 'button';
  b.setAttribute('aria-label', `${label} ${name}`);
  b.addEventListener('click', onClick);
  return b;
}

const fieldsOf = (name) => ({ method: 'POST', fields: { package_name: name } });
const failureOf = (answer) => answer.body?.error ?? answer.problem;

// --- rows -------------------------------------------------------------------

function appRow(name, kind) {
  const row = el('li', 'app-row');
  row.dataset.package = name;
  row.dataset.kind = kind;
  const title = el('span', 'app-name', name);
  const actions = el('span', 'app-actions');
  row.append(title);
  if (labels.has(name)) showLabel(row, labels.get(name));
  if (kind === 'user' || kind === 'system') {
    const details = button('Details', name, () => showDetails(row, details));
    details.setAttribute('aria-expanded', 'false');
    actions.append(details, button('Disable', name, () => disable(row), 'act-disable'));
    if (kind === 'user') actions.append(button('Uninstall', name, () => uninstallUserApp(row), 'btn-danger'));
    else actions.append(button('Remove for user', name, () => removeSystemApp(row)), button('Uninstall updates', name, () => uninstallUpdates(row)));
  } else if (kind === 'disabled') {
    actions.append(button('Enable', name, () => enable(name, row)));
  } else {
    actions.append(button('Restore', name, () => restore(row)));
  }
  row.append(actions);
  return row;
}

// The label over the package name, both as text.
function showLabel(row, label) {
  if (!label || label === row.dataset.package) return;
  row.dataset.label = label;
  const title = row.querySelector('.app-name');
  title.classList.add('has-label');
  title.replaceChildren(el('span', 'app-label', label), el('span', 'app-package', row.dataset.package));
}

// Puts a row in its list at its place A–Z.
function place(row, kind) {
  const list = lists[kind];
  const before = [...list.children].find((r) => byShown(r, row) > 0);
  list.insertBefore(row, before ?? null);
}

// Sorts a list again once labels changed what its rows show; the focused
// control keeps its focus through the move.
function resort(kind) {
  const list = lists[kind];
  const sorted = rows(kind).sort(byShown);
  if (sorted.every((r, i) => list.children[i] === r)) return;
  const focused = list.contains(document.activeElement) ? document.activeElement : null;
  list.append(...sorted);
  focused?.focus();
}

// The server rendered the lists as the device listed them (they work without
// script); they are rebuilt A–Z with their actions.
for (const kind of ['user', 'system']) {
  const names = [...lists[kind].querySelectorAll('.app-row')].map((r) => r.dataset.package).sort(byName);
  lists[kind].replaceChildren(...names.map((n) => appRow(n, kind)));
}

// Marks the rows of disabled apps in the two main lists.
function markDisabled(name, disabled) {
  for (const row of document.querySelectorAll(`#list-user > .app-row, #list-system > .app-row`)) {
    if (row.dataset.package !== name) continue;
    row.classList.toggle('is-disabled', disabled);
    let badge = row.querySelector('.app-state');
    if (disabled && !badge) {
      badge = el('span', 'badge badge-neutral app-state', 'Disabled');
      row.querySelector('.app-name').after(badge);
    } else if (!disabled && badge) badge.remove();
    const toggle = row.querySelector('.act-disable');
    if (toggle) {
      toggle.textContent = disabled ? 'Enable' : 'Disable';
      toggle.setAttribute('aria-label', `${toggle.textContent} ${name}`);
    }
  }
}

// --- tabs -------------------------------------------------------------------

function select(tab, focus = false) {
  for (const t of tabs) {
    const on = t === tab;
    t.setAttribute('aria-selected', String(on));
    t.tabIndex = on ? 0 : -1;
    byId(t.getAttribute('aria-controls')).hidden = !on;
  }
  if (focus) tab.focus();
  const kind = tab.id.replace('tab-', '');
  if (lazy[kind] && !lazy[kind].loaded) loadList(kind);
}

tabs.forEach((tab, i) => {
  tab.addEventListener('click', () => select(tab));
  tab.addEventListener('keydown', (event) => {
    const step = { ArrowRight: 1, ArrowLeft: -1 }[event.key];
    if (step) select(tabs[(i + step + tabs.length) % tabs.length], true);
    else if (event.key === 'Home') select(tabs[0], true);
    else if (event.key === 'End') select(tabs[tabs.length - 1], true);
    else return;
    event.preventDefault();
  });
});

// --- counts and filter ------------------------------------------------------

const rows = (kind) => [...lists[kind].querySelectorAll(':scope > .app-row')];

function matches(row, needle) {
  if (!needle) return true;
  const label = row.dataset.label ?? '';
  return row.dataset.package.toLowerCase().includes(needle) || label.toLowerCase().includes(needle);
}

function refreshCounts() {
  const needle = filter.value.trim().toLowerCase();
  const shown = {};
  for (const kind of Object.keys(lists)) {
    const all = rows(kind);
    let visible = 0;
    for (const row of all) {
      const match = matches(row, needle);
      row.hidden = !match;
      if (match) visible += 1;
    }
    shown[kind] = { visible, total: all.length };
    const count = byId(`count-${kind}`);
    if (!lazy[kind] || lazy[kind].loaded) count.textContent = needle ? `${visible}/${all.length}` : String(all.length);
  }
  for (const kind of ['user', 'system']) byId(`empty-${kind}`).hidden = shown[kind].total > 0;
  byId('apps-summary').textContent = `${shown.user.total} user apps and ${shown.system.total} system packages installed`;
  byId('filter-status').textContent = needle
    ? `Showing ${shown.user.visible} user apps and ${shown.system.visible} system packages whose name or package contains “${filter.value.trim()}”.`
    : '';
}

filter.addEventListener('input', refreshCounts);

// --- details ----------------------------------------------------------------

async function showDetails(row, toggle) {
  const name = row.dataset.package;
  let box = row.querySelector('.app-details');
  if (box) {
    box.hidden = !box.hidden;
    toggle.setAttribute('aria-expanded', String(!box.hidden));
    return;
  }
  box = el('dl', 'app-details kv', 'Reading…');
  box.id = `details-${Math.random().toString(36).slice(2)}`;
  toggle.setAttribute('aria-controls', box.id);
  row.append(box);
  toggle.setAttribute('aria-expanded', 'true');
  const answer = await call('/app_manager/get_app_info', fieldsOf(name));
  if (!answer.ok) {
    box.remove();
    say(`Could not read the details of ${name}: ${answer.problem}`, true);
    toggle.setAttribute('aria-expanded', 'false');
    return;
  }
  box.textContent = '';
  for (const [term, key] of [['Label', 'label'], ['Location', 'location'], ['Version', 'version']]) {
    const line = el('div', 'kv-row');
    let value = String(answer.body[key] ?? '');
    // The package dump of a phone names no label (it answers the package
    // name); the one read from the APK stands in.
    if (key === 'label' && value === name && labels.has(name)) value = labels.get(name);
    const dd = el('dd', null, value);
    dd.dataset.field = key;
    line.append(el('dt', null, term), dd);
    box.append(line);
  }
}

// --- changes ----------------------------------------------------------------

// A tab read before a change is read again when next opened.
function stale(kind) {
  lazy[kind].loaded = false;
  byId(`count-${kind}`).textContent = '';
}

async function change(url, name, { doing, done, failed }) {
  say(doing);
  const answer = await call(url, fieldsOf(name));
  if (answer.ok && answer.body?.success === true) {
    say(done(answer.body));
    return answer.body;
  }
  say(`${failed}: ${failureOf(answer)}`, true);
  return null;
}

async function uninstallUserApp(row) {
  const name = row.dataset.package;
  const question = `Uninstall ${name}? This cannot be undone: the app and its data are deleted from the phone, and only installing it again brings it back. To stop it in a way you can undo, choose Disable instead.`;
  if (!(await confirmAction(question, 'Uninstall'))) return;
  const body = await change('/app_manager/remove_app', name, {
    doing: `Uninstalling ${name}…`,
    done: (b) => b.message ?? `Uninstalled ${name}.`,
    failed: `${name} was not removed`,
  });
  if (body) {
    row.remove();
    if (body.reversible) stale('removed');
  }
  refreshCounts();
}

async function removeSystemApp(row) {
  const name = row.dataset.package;
  const question = `Remove ${name} for the current user? It is a system app: its code and data stay on the phone, and Restore on the Removed tab gives it back.`;
  if (!(await confirmAction(question, 'Remove for user'))) return;
  const body = await change('/app_manager/remove_app', name, {
    doing: `Removing ${name} for the user…`,
    done: (b) => b.message ?? `Removed ${name} for the user.`,
    failed: `${name} was not removed`,
  });
  if (body) {
    row.remove();
    stale('removed');
  }
  refreshCounts();
}

async function uninstallUpdates(row) {
  const name = row.dataset.package;
  const question = `Uninstall the updates of ${name}? It goes back to the version the phone came with, and all of its data is wiped: settings, sign-ins and files it kept. The app stays installed.`;
  if (!(await confirmAction(question, 'Uninstall updates'))) return;
  await change('/app_manager/uninstall_updates', name, {
    doing: `Uninstalling the updates of ${name}…`,
    done: (b) => b.message ?? `The updates of ${name} were removed.`,
    failed: `The updates of ${name} were not removed`,
  });
}

async function disable(row) {
  const name = row.dataset.package;
  if (row.classList.contains('is-disabled')) return enable(name, null);
  const question = `Disable ${name}? It stays installed with its data but cannot run. You can undo this: Enable brings it back as it was.`;
  if (!(await confirmAction(question, 'Disable'))) return;
  const body = await change('/app_manager/disable_app', name, {
    doing: `Disabling ${name}…`,
    done: (b) => b.message ?? `Disabled ${name}.`,
    failed: `${name} was not disabled`,
  });
  if (body) {
    markDisabled(name, true);
    stale('disabled');
  }
  refreshCounts();
}

async function enable(name, disabledRow) {
  const body = await change('/app_manager/enable_app', name, {
    doing: `Enabling ${name}…`,
    done: (b) => b.message ?? `Enabled ${name}.`,
    failed: `${name} was not enabled`,
  });
  if (body) {
    markDisabled(name, false);
    disabledRow?.remove();
    if (!disabledRow) stale('disabled');
  }
  refreshCounts();
}

// A restored app goes straight back into its list.
async function restore(row) {
  const name = row.dataset.package;
  const body = await change('/app_manager/restore_app', name, {
    doing: `Restoring ${name}…`,
    done: () => `Restored ${name}: it is installed again for the user.`,
    failed: `${name} was not restored`,
  });
  if (body) {
    row.remove();
    const kind = body.system_app === false ? 'user' : 'system';
    if (!rows(kind).some((r) => r.dataset.package === name)) place(appRow(name, kind), kind);
  }
  refreshCounts();
}

// --- the lazily read tabs ---------------------------------------------------

async function loadList(kind) {
  const tab = lazy[kind];
  tab.loaded = true;
  tab.status.textContent = 'Reading the list from the phone…';
  lists[kind].replaceChildren();
  const answer = await call(tab.url);
  if (!answer.ok) {
    tab.loaded = false;
    tab.status.textContent = `Could not read it: ${answer.problem}`;
    return;
  }
  const names = [...answer.body[tab.member]];
  lists[kind].replaceChildren(...names.map((n) => appRow(n, kind)).sort(byShown));
  if (kind === 'disabled') for (const n of names) markDisabled(n, true);
  // Packages removed for the user are in none of the main lists.
  if (kind === 'removed') readLabels(['removed']);
  tab.status.textContent = names.length ? '' : kind === 'removed' ? 'No package is removed for the user.' : 'No app is disabled.';
  refreshCounts();
}

// --- labels -----------------------------------------------------------------

// At most this many names per call (the service takes up to 64): the first
// labels show soon, and each call stays short.
const LABEL_BATCH = 40;
const labelStatus = byId('labels-status');

// Names already asked for (or being asked for): each once per page.
const askedLabels = new Set();

async function readLabels(kinds) {
  const names = [...new Set(kinds.flatMap((kind) => rows(kind).map((r) => r.dataset.package)))]
    .filter((n) => !askedLabels.has(n));
  if (!names.length) return;
  for (const n of names) askedLabels.add(n);
  labelStatus.textContent = 'Reading app names from the phone…';
  let failed = '';
  for (let i = 0; i < names.length; i += LABEL_BATCH) {
    const batch = names.slice(i, i + LABEL_BATCH);
    const answer = await call(`/app_manager/labels?packages=${encodeURIComponent(batch.join(','))}`);
    if (!answer.ok) {
      failed = answer.problem;
      // Asked again the next time a list is read.
      for (const n of names.slice(i)) askedLabels.delete(n);
      break;
    }
    for (const [name, label] of Object.entries(answer.body?.labels ?? {})) {
      if (typeof label !== 'string' || label === name) continue;
      labels.set(name, label);
      for (const row of document.querySelectorAll('.app-list > .app-row')) {
        if (row.dataset.package === name) showLabel(row, label);
      }
    }
    for (const kind of Object.keys(lists)) resort(kind);
    refreshCounts();
  }
  // Where a label could not be read the package name stands, as before.
  labelStatus.textContent = failed ? `App names could not be read (${failed}); package names are shown.` : '';
}

refreshCounts();
// The disabled ones are marked in the main lists from the start.
loadList('disabled');
readLabels(['user', 'system']);
