// Validates CycloneDX 1.5 JSON documents against the format's schema, strictly
// (no property the schema does not define), with the CycloneDX project's own
// validator. Prints a line for each file; exits 1 if any is invalid.
//
//   node validate.js FILE...
'use strict';
const { readFileSync } = require('fs');
const { Validation } = require('@cyclonedx/cyclonedx-library');

(async () => {
  const validator = new Validation.JsonStrictValidator('1.5'); // the format's version
  for (const file of process.argv.slice(2)) {
    const errors = await validator.validate(readFileSync(file, 'utf8'));
    if (errors === null) {
      console.log(`ok: ${file} is valid CycloneDX 1.5`);
    } else {
      const found = errors.map((error) => `${error.instancePath || '/'} ${error.message}`);
      console.log(`FAIL: ${file} is not valid CycloneDX 1.5: ${found.join('; ')}`);
      process.exitCode = 1;
    }
  }
})().catch((error) => {
  console.log(`FAIL: ${error}`);
  process.exitCode = 1;
});
