// The top bar's place for the update trigger and its dialog: inside the application it talks to
// the page bridge, in a plain browser it shows the fallback version and never finds an update.

import { useState } from 'react';
import { UpdateButton } from './UpdateButton';
import { updatePlatformFor } from './mount';

export function UpdateSlot() {
  const [platform] = useState(updatePlatformFor);
  return <UpdateButton platform={platform} />;
}
