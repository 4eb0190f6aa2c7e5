// node --import ./register.mjs --test ...: load the extension's worker modules as ES modules.
import { register } from 'node:module';

register('./extension_modules.mjs', import.meta.url);
