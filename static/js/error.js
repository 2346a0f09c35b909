// The failure page: a default text when the message is empty, and the
// connection checklist when the failure is about the device link.
const message = document.getElementById('error-message');
const heading = document.getElementById('error-title');
const text = message?.textContent.trim() ?? '';
if (!text) message.textContent = 'The service could not complete this request.';
if (/device|adb|usb/i.test(text)) {
  document.getElementById('device-hint').hidden = false;
  heading.textContent = /connect/i.test(text) ? 'No device connected' : 'Device problem';
}
document.title = `${heading.textContent} · adbdeck`;
