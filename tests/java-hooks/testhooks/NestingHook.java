package testhooks;

import com.orx.bramel.quib.injector.JVMPIClassLoadHook;

/**
 * A hook that extends the default one and overrides probeClass: it prints
 * each class it is offered with how deep it runs on this thread, and loads
 * peerapp.LoadedInside while it is offered peerapp.Trigger.
 */
public class NestingHook extends JVMPIClassLoadHook {
    private static final ThreadLocal<Integer> DEPTH = new ThreadLocal<Integer>();

    @Override
    public byte[] probeClass(String className, byte[] bytes) {
        Integer outer = DEPTH.get();
        int depth = outer == null ? 0 : outer;
        if (className.startsWith("peerapp.")) {
            System.out.println("probe " + className + " at depth " + depth);
        }
        DEPTH.set(depth + 1);
        try {
            if (className.equals("peerapp.Trigger")) {
                Class.forName("peerapp.LoadedInside", false, ClassLoader.getSystemClassLoader());
            }
        } catch (ClassNotFoundException e) {
            System.out.println("cannot load peerapp.LoadedInside");
        } finally {
            DEPTH.set(outer);
        }
        return bytes;
    }
}
