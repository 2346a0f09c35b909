// The maintenance actions: each button runs its route (the two that change
// the device ask first) and shows the outcome beside it.
import { call, confirmAction } from './api.js';
import { byId, el } from './dom.js';

// A patch older than this is behind: phones get monthly patches, and a
// quarter without one is the usual sign that updates have stopped.
const STALE_PATCH_DAYS = 90;

function show(outcome, text, failed) {
  outcome.textContent = text;
  outcome.classList.toggle('note-failure', failed);
}

function ageText(days) {
  if (days < 0) return 'dated in the future';
  if (days < 1) return 'from today';
  if (days < 60) return `${days} day${days === 1 ? '' : 's'} old`;
  const months = Math.round(days / 30.44);
  if (months < 24) return `${days} days old (about ${months} months)`;
  return `${days} days old (about ${Math.round(days / 365.25)} years)`;
}

function showUpdates(outcome, body) {
  const facts = byId('updates-facts');
  const rows = [];
  if (body.android_version) rows.push(['Android', body.android_version, false]);
  if (body.security_patch) {
    const days = body.patch_age_days;
    const stale = typeof days === 'number' && days > STALE_PATCH_DAYS;
    const age = typeof days === 'number' ? `, ${ageText(days)}` : '';
    rows.push(['Security patch', `${body.security_patch}${age}`, stale]);
  }
  facts.replaceChildren();
  for (const [key, value, concern] of rows) {
    const row = el('div', 'kv-row');
    const dd = el('dd', concern ? 'is-concern' : null, value);
    row.append(el('dt', null, key), dd);
    facts.append(row);
  }
  facts.hidden = rows.length === 0;
  const stale = rows.some(([, , concern]) => concern);
  if (!rows.length) show(outcome, 'The phone did not report its version or patch level.', false);
  else if (stale) show(outcome, `The security patch is more than ${STALE_PATCH_DAYS} days old: look for a system update.`, false);
  else show(outcome, 'Up to date within the last three months.', false);
  const details = byId('updates-details');
  byId('updates-text').textContent = body.update_status || 'The settings package reports no version lines.';
  details.hidden = false;
}

for (const b of document.querySelectorAll('button[data-action]')) {
  const outcome = b.closest('section').querySelector('.outcome');
  b.addEventListener('click', async () => {
    if (b.dataset.confirm && !(await confirmAction(b.dataset.confirm, b.textContent))) return;
    b.disabled = true;
    show(outcome, 'Working…', false);
    const answer = await call(b.dataset.action, { method: b.dataset.method });
    b.disabled = false;
    if (!answer.ok) {
      // A missing package is a fact about the phone, not a fault.
      if (answer.body?.not_installed) show(outcome, answer.body.error, false);
      else show(outcome, `Failed: ${answer.body?.error ?? answer.problem}`, true);
      return;
    }
    if (typeof answer.body?.update_status === 'string') {
      showUpdates(outcome, answer.body);
      return;
    }
    show(outcome, answer.body?.message ?? 'Done.', false);
  });
}
