// The permission audit: the device's permission list with a filter, one
// app's permissions with the sensitive ones marked, and the scan of every
// user app with a progress indicator while it runs. Device text goes into
// the page as text only.
import { call } from './api.js';

// --- the device's permissions ----------------------------------------------

const filter = document.getElementById('permission-filter');
const items = [...document.querySelectorAll('#permission-list > li')];
const count = document.getElementById('permission-count');

function applyFilter() {
  const needle = filter.value.trim().toLowerCase();
  let shown = 0;
  for (const item of items) {
    const match = !needle || item.textContent.toLowerCase().includes(needle);
    item.hidden = !match;
    if (match) shown += 1;
  }
  count.textContent = needle ? `${shown} of ${items.length} lines match.` : `${items.length} lines.`;
}
filter.addEventListener('input', applyFilter);
applyFilter();

// --- one app -----------------------------------------------------------------

const form = document.getElementById('audit-form');
const auditStatus = document.getElementById('audit-status');
const auditResult = document.getElementById('audit-result');
const auditBody = document.querySelector('#audit-table tbody');

function badge(text, kind) {
  return Object.assign(document.createElement('span'), { className: `badge ${kind}`, textContent: text });
}

form.addEventListener('submit', async (event) => {
  event.preventDefault();
  const name = document.getElementById('audit-package').value.trim();
  if (!name) return;
  auditStatus.textContent = `Reading the permissions of ${name}…`;
  auditStatus.classList.remove('note-failure');
  auditResult.hidden = true;
  const answer = await call('/permissions/app_permissions', { method: 'POST', fields: { package_name: name } });
  if (!answer.ok) {
    auditStatus.textContent = `Could not read the permissions of ${name}: ${answer.problem}`;
    auditStatus.classList.add('note-failure');
    return;
  }
  const records = answer.body.permissions;
  auditBody.replaceChildren();
  for (const record of records) {
    const row = document.createElement('tr');
    if (record.sensitive) row.className = 'is-sensitive';
    const word = document.createElement('td');
    word.className = 'mono';
    word.textContent = record.permission;
    const mark = document.createElement('td');
    mark.append(record.sensitive ? badge('Sensitive', 'badge-bad') : badge('No', 'badge-neutral'));
    row.append(word, mark);
    auditBody.append(row);
  }
  const sensitive = records.filter((r) => r.sensitive).length;
  document.getElementById('audit-caption').textContent = `Permissions named in the dump of ${answer.body.package}`;
  auditStatus.textContent = `${answer.body.package}: ${records.length} permission lines, ${sensitive} sensitive.`;
  auditResult.hidden = records.length === 0;
});

// --- every user app ------------------------------------------------------------

const start = document.getElementById('scan-start');
const progress = document.getElementById('scan-progress');
const scanStatus = document.getElementById('scan-status');
const scanResult = document.getElementById('scan-result');
const scanBody = document.querySelector('#scan-table tbody');

start.addEventListener('click', async () => {
  start.disabled = true;
  progress.hidden = false;
  scanStatus.textContent = '';
  scanStatus.classList.remove('note-failure');
  scanResult.hidden = true;
  const began = performance.now();
  const answer = await call('/permissions/dangerous_permissions');
  progress.hidden = true;
  start.disabled = false;
  if (!answer.ok) {
    scanStatus.textContent = `The scan failed: ${answer.problem}`;
    scanStatus.classList.add('note-failure');
    return;
  }
  scanBody.replaceChildren();
  for (const finding of answer.body.results) {
    const row = document.createElement('tr');
    const name = document.createElement('td');
    name.className = 'mono';
    name.textContent = finding.package;
    const number = document.createElement('td');
    number.className = 'num';
    number.textContent = String(finding.dangerous_permissions.length);
    const list = document.createElement('td');
    list.className = 'mono permission-words';
    list.textContent = finding.dangerous_permissions.join(', ');
    row.append(name, number, list);
    scanBody.append(row);
  }
  const seconds = ((performance.now() - began) / 1000).toFixed(1);
  const found = answer.body.results.length;
  scanStatus.textContent = found
    ? `${found} user apps hold sensitive permissions (scan took ${seconds} s).`
    : `No user app holds a sensitive permission (scan took ${seconds} s).`;
  scanResult.hidden = found === 0;
});
