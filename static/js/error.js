// The failure page: a default text when the message is empty, and the
// connection checklist when the failure is about the device link. When the
// device is missing, the page asks the service every few seconds whether it
// is back and then loads the page again, so nobody has to keep pressing
// "Try again".
import { call, plainWords } from './api.js';

const PRESENCE_URL = '/system/device_presence';
const CHECK_MS = 3000;

const message = document.getElementById('error-message');
const heading = document.getElementById('error-title');
const text = message?.textContent.trim() ?? '';
if (!text) message.textContent = 'The service could not complete this request.';
// adb's own words ("error: device '127.0.0.1:5555' not found") become plain
// ones; what it said stays one click away.
const plain = /^\s*(error|adb|exception):/i.test(text) && plainWords(text);
if (plain && plain !== text) {
  message.textContent = plain;
  const details = document.createElement('details');
  details.className = 'raw-details';
  const summary = document.createElement('summary');
  summary.textContent = 'What adb said';
  const raw = document.createElement('pre');
  raw.className = 'raw';
  raw.textContent = text;
  details.append(summary, raw);
  message.after(details);
}
if (/device|adb|usb/i.test(text)) {
  document.getElementById('device-hint').hidden = false;
  heading.textContent = /connect/i.test(text) ? 'No device connected' : 'Device problem';
}
document.title = `${heading.textContent} · adbdeck`;

function clock(date) {
  return date.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23' });
}

// Both wordings the service uses for "no authorised device".
const missing = /no (android )?device connected/i.test(text);
if (missing) waitForDevice();

function waitForDevice() {
  const waiting = document.getElementById('device-waiting');
  const status = document.getElementById('device-waiting-text');
  const page = document.body;
  waiting.hidden = false;
  let serial = null;

  async function check() {
    let next = CHECK_MS;
    const answer = await call(PRESENCE_URL);
    const body = answer.ok ? answer.body : null;
    if (answer.status !== 0) {
      if (body?.connected === true) {
        page.dataset.device = 'back';
        status.textContent = 'The device is back; loading the page again.';
        location.reload();
        return;
      }
      if (body && typeof body.android_serial === 'string' && body.android_serial !== serial) {
        serial = body.android_serial;
        const line = document.getElementById('device-serial');
        line.replaceChildren('adbdeck is waiting for the device with serial number ', Object.assign(document.createElement('code'), { textContent: serial }), ' (ANDROID_SERIAL).');
        line.hidden = false;
      }
      status.textContent = `Still no ${serial ? `device ${serial}` : 'device'} at ${clock(new Date())}; checking again every ${CHECK_MS / 1000} seconds. This page reloads by itself when it is back.`;
    } else {
      status.textContent = `The service did not answer at ${clock(new Date())}; trying again.`;
      next = CHECK_MS * 2;
    }
    page.dataset.presenceChecks = String(Number(page.dataset.presenceChecks ?? 0) + 1);
    setTimeout(check, next);
  }
  check();
}
