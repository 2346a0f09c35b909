// Calls to the service's JSON routes from the pages. Every answer comes
// back as { status, body, ok, problem } where body is the parsed JSON
// object or null; the device-missing page (an HTML answer) and a locked
// service are told apart so a page can say what happened. Pages call the
// service only through this module, so those cases read the same
// everywhere.
import { openDialog } from './dialog.js';
import { el } from './dom.js';

// A device chosen in the page's own address (?device=ID) holds for the
// page's calls and links too; otherwise the picker's cookie chooses.
export function forThisDevice(url) {
  const device = new URLSearchParams(location.search).get('device');
  if (!device) return url;
  const target = new URL(url, location.href);
  if (!target.searchParams.has('device')) target.searchParams.set('device', device);
  return target.pathname + target.search;
}

/**
 * options.method  GET (default) or POST
 * options.fields  form fields (sent url-encoded)
 * options.json    a value sent as a JSON body
 * options.signal  an AbortSignal
 * `page` in the answer: the service answered with a page (the device-missing
 * page) where JSON was asked for.
 */
export async function call(url, { method = 'GET', fields = null, json = undefined, signal = undefined } = {}) {
  url = forThisDevice(url);
  const init = { method, headers: { Accept: 'application/json' }, cache: 'no-store', signal };
  if (fields) init.body = new URLSearchParams(fields);
  if (json !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(json);
  }
  let answer;
  try {
    answer = await fetch(url, init);
  } catch (err) {
    if (err?.name === 'AbortError') throw err;
    return { status: 0, ok: false, body: null, problem: 'The service did not answer.' };
  }
  const type = answer.headers.get('content-type') ?? '';
  let body = null;
  if (type.includes('application/json')) {
    try {
      body = await answer.json();
    } catch {
      body = null;
    }
  }
  const problem = problemOf(answer.status, type, body);
  return { status: answer.status, ok: answer.ok && !problem, body, problem, page: type.includes('text/html') };
}

// What an answer that is not JSON means for a page.
function problemOf(status, type, body) {
  if (status === 401) return 'The service is locked. Sign in on the lock page, then try again.';
  if (type.includes('text/html')) return 'No device connected or unauthorized.';
  if (status < 200 || status > 299) return (body && typeof body.error === 'string' && body.error) || `The service answered ${status}.`;
  return '';
}

/**
 * A file from the service (a download) as a Blob: { status, ok, blob,
 * problem }. A failure's JSON error becomes the problem.
 */
export async function fetchFile(url, { signal = undefined } = {}) {
  let answer;
  try {
    answer = await fetch(forThisDevice(url), { cache: 'no-store', signal });
  } catch (err) {
    if (err?.name === 'AbortError') throw err;
    return { status: 0, ok: false, blob: null, problem: 'The service did not answer.' };
  }
  const type = answer.headers.get('content-type') ?? '';
  if (answer.ok && !type.includes('text/html')) return { status: answer.status, ok: true, blob: await answer.blob(), problem: '' };
  let body = null;
  if (type.includes('application/json')) {
    try { body = await answer.json(); } catch { body = null; }
  }
  return { status: answer.status, ok: false, blob: null, problem: problemOf(answer.status, type, body) || `The service answered ${answer.status}.` };
}

/**
 * Posts a multipart form (an upload), calling onProgress(percent) while the
 * body goes out; resolves as call() does. XMLHttpRequest because fetch
 * reports no upload progress.
 */
export function sendForm(url, form, onProgress = () => {}) {
  return new Promise((resolve) => {
    const xhr = new XMLHttpRequest();
    xhr.upload.addEventListener('progress', (event) => {
      if (event.lengthComputable) onProgress(Math.round((100 * event.loaded) / event.total));
    });
    xhr.addEventListener('loadend', () => {
      const type = xhr.getResponseHeader('content-type') ?? '';
      let body = null;
      if (type.includes('application/json')) {
        try { body = JSON.parse(xhr.responseText); } catch { body = null; }
      }
      const problem = xhr.status === 0 ? 'The service did not answer.' : problemOf(xhr.status, type, body);
      resolve({ status: xhr.status, ok: xhr.status >= 200 && xhr.status <= 299 && !problem, body, problem });
    });
    xhr.open('POST', forThisDevice(url));
    xhr.setRequestHeader('Accept', 'application/json');
    xhr.send(form);
  });
}

/** Whether an authorised device is attached: true, false, or null when the service did not say. */
export async function devicePresent() {
  const answer = await call('/system/device_presence');
  return answer.ok && typeof answer.body?.connected === 'boolean' ? answer.body.connected : null;
}

// What adb and the device tools print, in words a person reads. The raw
// text stays available behind a disclosure (problemNode).
const PLAIN = [
  [/error: device '([^']*)' not found|device not found/i, (m) => `The device${m[1] ? ` ${m[1]}` : ''} is not connected any more.`],
  [/no devices\/emulators found|no device connected/i, () => 'No device is connected.'],
  [/device unauthorized|unauthorized/i, () => 'The device has not allowed this computer yet: unlock it and accept the “Allow USB debugging?” prompt.'],
  [/device offline|\boffline\b/i, () => 'The device is offline: unplug it and plug it in again.'],
  [/more than one device/i, () => 'Several devices are connected and none was chosen.'],
  [/timed out|timeout/i, () => 'The device did not answer in time.'],
  [/inaccessible or not found|su: not found|\bsu\b.*denied/i, () => 'This needs root on the device, which it does not grant.'],
  [/permission denied/i, () => 'The device does not allow this (permission denied).'],
  [/no such file or directory|does not exist|not found/i, () => 'It is not on the device.'],
  [/read-only file system/i, () => 'That storage is read-only.'],
  [/no space left/i, () => 'The device’s storage is full.'],
  [/cannot connect to daemon|failed to start daemon|adb server/i, () => 'adb on this computer could not reach its server.'],
];

/** Plain words for a device or adb failure text, or null when it is not one we know. */
export function plainWords(text) {
  const raw = String(text ?? '');
  for (const [pattern, say] of PLAIN) {
    const match = pattern.exec(raw);
    if (match) return say(match);
  }
  return null;
}

/**
 * A failure for the page: `lead` ("Could not list /data") with the plain
 * words, and the raw text behind a "Details" disclosure when it says more.
 */
export function problemNode(lead, rawText) {
  const raw = String(rawText ?? '').trim();
  const plain = plainWords(raw);
  const node = el('span', 'problem');
  node.append(el('span', null, plain ? `${lead}: ${plain}` : raw ? `${lead}: ${raw}` : `${lead}.`));
  if (plain && raw) {
    const details = el('details', 'raw-details problem-raw');
    details.append(el('summary', null, 'What the device said'), el('pre', 'raw', raw));
    node.append(details);
  }
  return node;
}

// Asks before a change to the device, in the pages' one dialog (no
// window.confirm: it blocks the page and cannot be styled or labelled).
export function confirmAction(question, confirmLabel, { title = `${confirmLabel}?`, danger = false } = {}) {
  return openDialog({ title, text: question, confirm: confirmLabel, danger }).then((answer) => answer === true);
}
