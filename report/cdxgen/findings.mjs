// Loaded into cdx-validate before it starts (node --import). The tool prints
// the findings of its schema and deep checks as lists on the console, which
// cuts a list after 100 items; this keeps each list whole instead, as one
// JSON line of the file KORVANEL_CDXGEN_FINDINGS names. Everything else the
// tool prints goes to the console as before.
import { appendFileSync } from 'node:fs';

const file = process.env.KORVANEL_CDXGEN_FINDINGS;
const print = console.log.bind(console);
console.log = (...args) => {
  if (file && args.length === 1 && Array.isArray(args[0])) {
    appendFileSync(file, `${JSON.stringify(args[0])}\n`);
  } else {
    print(...args);
  }
};
