// What indicators are loaded, for the pages that compare against them:
// counts per kind, the files they came from and how old those are, and a
// plain warning for every kind with nothing loaded (an empty list must
// never look like a clean result).
import { call } from './api.js';
import { el } from './dom.js';

const KIND_NAMES = {
  app_id: 'App ids',
  domain: 'Domains',
  address: 'Addresses',
  file_sha256: 'File digests',
  cert_sha1: 'Certificates (SHA-1)',
  cert_sha256: 'Certificates (SHA-256)',
};

export async function showIndicatorStatus(container) {
  const answer = await call('/indicators/status');
  container.replaceChildren();
  if (!answer.ok || !answer.body) {
    container.append(el('p', 'note note-failure', `Could not read the indicator lists: ${answer.problem}`));
    return null;
  }
  const status = answer.body;
  // A page that compares against some kinds only (data-kinds="file_sha256")
  // warns of those; the counts of every kind stay.
  const relevant = container.dataset.kinds ? container.dataset.kinds.split(' ') : null;
  (status.empty ?? []).forEach((message, i) => {
    if (!relevant || relevant.includes(status.empty_kinds?.[i])) container.append(el('p', 'note note-failure', message));
  });
  const counts = el('dl', 'counters');
  for (const [kind, label] of Object.entries(KIND_NAMES)) {
    const row = el('div');
    row.append(el('dt', null, label), el('dd', null, String(status.kinds?.[kind] ?? 0)));
    counts.append(row);
  }
  container.append(counts);
  if (status.sources?.length) {
    const list = el('ul', 'source-list');
    for (const s of status.sources) {
      let text = `${s.file}`;
      if (s.version) text += ` · version ${s.version}`;
      text += ` · ${s.age_days} day${s.age_days === 1 ? '' : 's'} old`;
      if (s.skipped) text += ` · ${s.skipped} pattern${s.skipped === 1 ? '' : 's'} of an unknown form skipped`;
      const item = el('li', s.error ? 'is-failure' : null, text);
      if (s.error) item.append(el('span', null, ` · not read: ${s.error}`));
      list.append(item);
    }
    container.append(list);
  }
  return status;
}
