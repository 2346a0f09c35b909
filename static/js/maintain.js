// The maintenance actions: each button runs its route (the two that change
// the device ask first) and shows the outcome beside it.
import { call, confirmAction } from './api.js';

function show(outcome, text, failed) {
  outcome.textContent = text;
  outcome.classList.toggle('note-failure', failed);
}

for (const b of document.querySelectorAll('button[data-action]')) {
  const outcome = b.closest('section').querySelector('.outcome');
  const raw = b.closest('section').querySelector('pre.raw');
  b.addEventListener('click', async () => {
    if (b.dataset.confirm && !(await confirmAction(b.dataset.confirm, b.textContent))) return;
    b.disabled = true;
    show(outcome, 'Working…', false);
    if (raw) raw.hidden = true;
    const answer = await call(b.dataset.action, { method: b.dataset.method });
    b.disabled = false;
    if (!answer.ok) {
      show(outcome, `Failed: ${answer.body?.error ?? answer.problem}`, true);
      return;
    }
    if (typeof answer.body?.update_status === 'string') {
      const status = answer.body.update_status;
      show(outcome, status ? 'The settings package reports:' : 'The settings package reports no version lines.', false);
      if (raw && status) {
        raw.textContent = status;
        raw.hidden = false;
      }
      return;
    }
    show(outcome, answer.body?.message ?? 'Done.', false);
  });
}
