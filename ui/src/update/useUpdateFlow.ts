import { useEffect, useState, useSyncExternalStore } from 'react';
import { UpdateFlow, type UpdateFlowOptions, type UpdateFlowSnapshot } from './updateFlow';

// One flow per mounted component; the options are read once, at the first render.
export function useUpdateFlow(options: UpdateFlowOptions): { flow: UpdateFlow; state: UpdateFlowSnapshot } {
  const [flow] = useState(() => new UpdateFlow(options));
  useEffect(() => {
    flow.start();
    return () => flow.stop();
  }, [flow]);
  const state = useSyncExternalStore(flow.subscribe, flow.getState, flow.getState);
  return { flow, state };
}
