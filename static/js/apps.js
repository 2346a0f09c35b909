// The app manager: tabs, the filter, details on demand, uninstall with
// confirmation, and the "Removed" tab with Restore. Package names and labels
// are device text: they only ever go into the page as text.
import { call, confirmAction } from './api.js';

const tabs = [...document.querySelectorAll('[role="tab"]')];
const filter = document.getElementById('app-filter');
const outcome = document.getElementById('app-outcome');
const removedList = document.getElementById('list-removed');
const removedStatus = document.getElementById('removed-status');
let removedLoaded = false;

function say(text, failed = false) {
  outcome.textContent = text;
  outcome.classList.toggle('is-failure', failed);
  outcome.classList.add('is-shown');
}

function button(label, name, onClick) {
  const b = Object.assign(document.createElement('button'), { type: 'button', className: 'btn btn-small', textContent: label });
  b.setAttribute('aria-label', `${label} ${name}`);
  b.addEventListener('click', onClick);
  return b;
}

// --- tabs -----------------------------------------------------------------

function select(tab, focus = false) {
  for (const t of tabs) {
    const on = t === tab;
    t.setAttribute('aria-selected', String(on));
    t.tabIndex = on ? 0 : -1;
    document.getElementById(t.getAttribute('aria-controls')).hidden = !on;
  }
  if (focus) tab.focus();
  if (tab.id === 'tab-removed' && !removedLoaded) loadRemoved();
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

const rows = (kind) => [...document.querySelectorAll(`#list-${kind} > .app-row`)];

function refreshCounts() {
  const needle = filter.value.trim().toLowerCase();
  const shown = {};
  for (const kind of ['user', 'system', 'removed']) {
    const all = rows(kind);
    let visible = 0;
    for (const row of all) {
      const match = !needle || row.dataset.package.toLowerCase().includes(needle);
      row.hidden = !match;
      if (match) visible += 1;
    }
    shown[kind] = { visible, total: all.length };
    const count = document.getElementById(`count-${kind}`);
    if (kind !== 'removed' || removedLoaded) count.textContent = needle ? `${visible}/${all.length}` : String(all.length);
  }
  for (const kind of ['user', 'system']) document.getElementById(`empty-${kind}`).hidden = shown[kind].total > 0;
  document.getElementById('apps-summary').textContent =
    `${shown.user.total} user apps and ${shown.system.total} system packages installed`;
  document.getElementById('filter-status').textContent = needle
    ? `Showing ${shown.user.visible} user apps and ${shown.system.visible} system packages whose name contains “${filter.value.trim()}”.`
    : '';
}

filter.addEventListener('input', refreshCounts);

// --- details and uninstall --------------------------------------------------

async function showDetails(row, toggle) {
  const name = row.dataset.package;
  let box = row.querySelector('.app-details');
  if (box) {
    box.hidden = !box.hidden;
    toggle.setAttribute('aria-expanded', String(!box.hidden));
    return;
  }
  box = document.createElement('dl');
  box.className = 'app-details kv';
  box.id = `details-${Math.random().toString(36).slice(2)}`;
  toggle.setAttribute('aria-controls', box.id);
  box.textContent = 'Reading…';
  row.append(box);
  toggle.setAttribute('aria-expanded', 'true');
  const answer = await call('/app_manager/get_app_info', { method: 'POST', fields: { package_name: name } });
  if (!answer.ok) {
    box.textContent = `Could not read the details: ${answer.problem}`;
    box.classList.add('is-failure');
    box.remove();
    say(`Could not read the details of ${name}: ${answer.problem}`, true);
    toggle.setAttribute('aria-expanded', 'false');
    return;
  }
  box.textContent = '';
  for (const [term, key] of [['Label', 'label'], ['Location', 'location'], ['Version', 'version']]) {
    const line = document.createElement('div');
    line.className = 'kv-row';
    const dt = document.createElement('dt');
    dt.textContent = term;
    const dd = document.createElement('dd');
    dd.textContent = String(answer.body[key] ?? '');
    dd.dataset.field = key;
    line.append(dt, dd);
    box.append(line);
  }
}

async function uninstall(row) {
  const name = row.dataset.package;
  if (!(await confirmAction(`Uninstall ${name}? If the device refuses a full removal, the app is removed for the current user only and can be restored from the Removed tab.`, 'Uninstall'))) return;
  say(`Removing ${name}…`);
  const answer = await call('/app_manager/remove_app', { method: 'POST', fields: { package_name: name } });
  if (answer.ok && answer.body?.success === true) {
    row.remove();
    removedLoaded = false;
    document.getElementById('count-removed').textContent = '';
    say(`Removed ${name}: ${answer.body.result}`);
  } else {
    say(`${name} was not removed: ${answer.body?.error ?? answer.problem}`, true);
  }
  refreshCounts();
}

for (const row of document.querySelectorAll('#list-user > .app-row, #list-system > .app-row')) {
  const name = row.dataset.package;
  const actions = document.createElement('span');
  actions.className = 'app-actions';
  const details = button('Details', name, () => showDetails(row, details));
  details.setAttribute('aria-expanded', 'false');
  actions.append(details, button('Uninstall', name, () => uninstall(row)));
  row.append(actions);
}

// --- removed for the user ----------------------------------------------------

async function restore(row) {
  const name = row.dataset.package;
  say(`Restoring ${name}…`);
  const answer = await call('/app_manager/restore_app', { method: 'POST', fields: { package_name: name } });
  if (answer.ok && answer.body?.success === true) {
    row.remove();
    say(`Restored ${name}: ${answer.body.result}. Read the lists again to see it installed.`);
  } else {
    say(`${name} was not restored: ${answer.body?.error ?? answer.problem}`, true);
  }
  refreshCounts();
}

async function loadRemoved() {
  removedLoaded = true;
  removedStatus.textContent = 'Reading the packages removed for the user…';
  removedList.replaceChildren();
  const answer = await call('/app_manager/removed_apps');
  if (!answer.ok) {
    removedLoaded = false;
    removedStatus.textContent = `Could not read them: ${answer.problem}`;
    return;
  }
  for (const name of answer.body.removed_apps) {
    const row = document.createElement('li');
    row.className = 'app-row';
    row.dataset.package = name;
    const label = document.createElement('span');
    label.className = 'app-name';
    label.textContent = name;
    const actions = document.createElement('span');
    actions.className = 'app-actions';
    actions.append(button('Restore', name, () => restore(row)));
    row.append(label, actions);
    removedList.append(row);
  }
  removedStatus.textContent = answer.body.removed_apps.length ? '' : 'No package is removed for the user.';
  refreshCounts();
}

refreshCounts();
