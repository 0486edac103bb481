// Checks CBOM files against CycloneDX 1.7 with the official library's strict
// JSON validator. Prints "<file>: valid" or the validator's findings; exits 1
// when any file is not valid, 2 when the validator cannot run.
//
//   node validate.mjs FILE...
import { readFile } from 'node:fs/promises';
import { Spec, Validation } from '@cyclonedx/cyclonedx-library';

const files = process.argv.slice(2);
if (files.length === 0) {
  console.error('usage: node validate.mjs FILE...');
  process.exit(2);
}
const validator = new Validation.JsonStrictValidator(Spec.Version.v1dot7);
let bad = 0;
for (const file of files) {
  const text = await readFile(file, 'utf8');
  let errors;
  try {
    errors = await validator.validate(text);
  } catch (e) {
    console.error(`${file}: validator could not run: ${e}`);
    process.exit(2);
  }
  if (errors === null) {
    console.log(`${file}: valid`);
  } else {
    bad++;
    console.log(`${file}: NOT valid`);
    console.log(JSON.stringify(errors, null, 2));
  }
}
process.exit(bad === 0 ? 0 : 1);
