package attachtool;

import com.sun.tools.attach.VirtualMachine;

/**
 * Loads an agent library into a running JVM with the attach API:
 * arguments pid, library path, option text. Prints "loaded" or "refused: ...".
 */
public class AttachWithApi {
    public static void main(String[] args) throws Exception {
        VirtualMachine vm = VirtualMachine.attach(args[0]);
        try {
            vm.loadAgentPath(args[1], args[2]);
            System.out.println("loaded");
        } catch (Exception e) {
            System.out.println("refused: " + e);
        } finally {
            vm.detach();
        }
    }
}
