// The navigation's device picker: a choice takes effect as soon as it is
// made (the form's own button is for browsers without script).
const form = document.getElementById('device-picker');
if (form) {
  const select = form.querySelector('select');
  const button = document.getElementById('device-picker-use');
  if (button) button.hidden = true;
  select.addEventListener('change', () => {
    if (select.value) form.requestSubmit();
  });
}
