// The "threat lists loaded" panel of the pages that compare against them.
import { byId } from './dom.js';
import { showIndicatorStatus } from './indicators.js';

showIndicatorStatus(byId('indicator-status'));
